import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { MESSAGES } from '../lib/messages.mjs';

const serverDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const messagesFile = path.join(serverDir, 'lib', 'messages.mjs');

test('every message is one Dutch line ending in a full stop, and no two are the same', () => {
  assert.ok(Object.isFrozen(MESSAGES));
  const texts = Object.values(MESSAGES);
  assert.ok(texts.length > 0);
  for (const [name, text] of Object.entries(MESSAGES)) {
    assert.match(name, /^[A-Z][A-Z_]*$/);
    assert.equal(typeof text, 'string', name);
    assert.ok(!/[\r\n]/.test(text), `${name} spans lines`);
    assert.equal(text, text.trim(), `${name} has surrounding white space`);
    assert.ok(text.endsWith('.'), `${name} does not end in a full stop`);
  }
  assert.equal(new Set(texts).size, texts.length, 'two messages share a text');
});

test('the messages file can be read line by line: one entry per line, texts without escapes', () => {
  const entries = fs
    .readFileSync(messagesFile, 'utf8')
    .split('\n')
    .map((line) => /^ {2}([A-Z_]+): "([^"\\]*)",$/.exec(line))
    .filter(Boolean);
  assert.deepEqual(Object.fromEntries(entries.map(([, name, text]) => [name, text])), { ...MESSAGES });
});

test('the runtime uses exactly the messages that are defined', () => {
  const sources = [path.join(serverDir, 'launcher.mjs'), path.join(serverDir, 'server.mjs')];
  for (const name of fs.readdirSync(path.join(serverDir, 'lib'))) {
    if (name.endsWith('.mjs') && name !== 'messages.mjs') sources.push(path.join(serverDir, 'lib', name));
  }
  const used = new Set();
  for (const file of sources) {
    for (const match of fs.readFileSync(file, 'utf8').matchAll(/MESSAGES\.([A-Za-z_]+)/g)) {
      assert.ok(match[1] in MESSAGES, `${path.basename(file)} uses MESSAGES.${match[1]}, which is not defined`);
      used.add(match[1]);
    }
  }
  assert.deepEqual(Object.keys(MESSAGES).filter((name) => !used.has(name)), [], 'messages that nothing prints');
});

test('the README lists the messages as they are', () => {
  const rows = fs
    .readFileSync(path.join(serverDir, 'README.md'), 'utf8')
    .split('\n')
    .map((line) => /^\| ([A-Z_]+) \| (.+) \|$/.exec(line))
    .filter(Boolean);
  assert.deepEqual(Object.fromEntries(rows.map(([, name, text]) => [name, text])), { ...MESSAGES });
});
