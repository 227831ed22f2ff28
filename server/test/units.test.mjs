import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { readServerConfig, DEFAULTS } from '../lib/config.mjs';
import { parseCustomUrl } from '../lib/internet.mjs';
import { participantLinks } from '../lib/network.mjs';
import { backupName } from '../lib/importer.mjs';
import { descriptorLimit, participantConnections, ADMIN_MAX_CONNECTIONS } from '../lib/limits.mjs';
import { fileURLToPath } from 'node:url';

const serverDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-units-'));
after(() => fs.rmSync(folder, { recursive: true, force: true }));

test('server-config.json: missing members take their defaults, anything unusable gives null', () => {
  const file = path.join(folder, 'server-config.json');
  assert.deepEqual(readServerConfig(file), DEFAULTS, 'no file');
  assert.deepEqual(DEFAULTS, { port: 3210, adminPort: 3211, host: '0.0.0.0' });
  const cases = [
    ['{}', DEFAULTS],
    ['{"port": 4000}', { port: 4000, adminPort: 3211, host: '0.0.0.0' }],
    ['{"adminPort": 1, "port": 65535, "host": "10.0.0.7"}', { port: 65535, adminPort: 1, host: '10.0.0.7' }],
    ['{"port": 4000, "adminPort": 4001, "host": "127.0.0.1", "extra": true}', { port: 4000, adminPort: 4001, host: '127.0.0.1' }],
    ['{"port": 4e3}', { port: 4000, adminPort: 3211, host: '0.0.0.0' }],
    ['{"port": 3211}', null],
    ['{"port": 0}', null],
    ['{"adminPort": 65536}', null],
    ['{"port": "4000"}', null],
    ['{"port": 4000.5}', null],
    ['{"host": ""}', null],
    ['{"host": "010.0.0.1"}', null],
    ['{"host": "1.2.3"}', null],
    ['{"host": "0.0.0.0 "}', null],
    ['not json', null],
    ['[]', null],
    ['null', null],
  ];
  for (const [text, expected] of cases) {
    fs.writeFileSync(file, text);
    assert.deepEqual(readServerConfig(file), expected, text);
  }
});

test('custom addresses: https, a host, an optional port, and nothing after a lone "/"', () => {
  const cases = [
    ['https://example.org', 'https://example.org/'],
    ['https://example.org/', 'https://example.org/'],
    ['https://sub.example.org:444', 'https://sub.example.org:444/'],
    ['https://example.org:443/', 'https://example.org/'],
    ['https://127.0.0.1', 'https://127.0.0.1/'],
    [' https://example.org\t', 'https://example.org/'],
    ['https://bücher.example', 'https://xn--bcher-kva.example/'],
    ['https://example.org//', null],
    ['https://example.org/a', null],
    ['https://example.org/?', null],
    ['https://example.org/#', null],
    ['https://a@example.org', null],
    ['https://a:b@example.org', null],
    ['https:example.org', null],
    ['https:/example.org', null],
    ['https://exa mple.org', null],
    ['https://example.org\\', null],
    ['ftp://example.org', null],
    ['http://example.org', null],
    ['', null],
    [null, null],
  ];
  for (const [given, expected] of cases) assert.equal(parseCustomUrl(given), expected, String(given));
});

test('participant links: the loopback link first for all networks, else the one address', () => {
  const interfaces = {
    lo: [{ family: 'IPv4', address: '127.0.0.1', internal: true }],
    en0: [
      { family: 'IPv6', address: 'fe80::1', internal: false },
      { family: 'IPv4', address: '192.168.1.20', internal: false },
    ],
    en7: [{ family: 'IPv4', address: '10.0.0.5', internal: false }],
    bridge0: [{ family: 4, address: '10.0.0.5', internal: false }],
  };
  assert.deepEqual(participantLinks('0.0.0.0', 3210, interfaces), ['http://127.0.0.1:3210/', 'http://192.168.1.20:3210/', 'http://10.0.0.5:3210/']);
  assert.deepEqual(participantLinks('127.0.0.1', 4000, interfaces), ['http://127.0.0.1:4000/']);
  assert.deepEqual(participantLinks('10.0.0.5', 4000, interfaces), ['http://10.0.0.5:4000/']);
  assert.deepEqual(participantLinks('0.0.0.0', 3210, {}), ['http://127.0.0.1:3210/']);
});

test('participant connections fit in the descriptor limit, leaving room for everything else', () => {
  const limits = path.join(folder, 'limits');
  const table = (value) =>
    'Limit                     Soft Limit           Hard Limit           Units     \n' +
    'Max cpu time              unlimited            unlimited            seconds   \n' +
    `Max open files            ${value.padEnd(20)} 524288               files     \n`;
  const cases = [
    ['128', 128],
    ['1024', 1024],
    ['unlimited', Infinity],
  ];
  for (const [text, expected] of cases) {
    fs.writeFileSync(limits, table(text));
    assert.equal(descriptorLimit(limits), expected, text);
  }
  fs.writeFileSync(limits, 'Max cpu time unlimited\n');
  assert.equal(descriptorLimit(limits), null, 'no open-files line');
  assert.equal(descriptorLimit(path.join(folder, 'no-such-file')), null, 'no file');
  if (process.platform === 'linux') assert.ok(descriptorLimit() > 0, 'this process');

  // Whatever the limit, participants and administration together leave descriptors over.
  for (const limit of [64, 128, 256, 1024, 20000]) {
    const participants = participantConnections(limit);
    assert.ok(participants >= 16, `${limit}: ${participants}`);
    assert.ok(participants + ADMIN_MAX_CONNECTIONS <= limit - 32, `${limit}: ${participants}`);
  }
  assert.equal(participantConnections(Infinity), 4096);
  assert.equal(participantConnections(null), 128);
});

test('backup folders are named after the local date and time', () => {
  assert.equal(backupName(new Date(2026, 11, 7, 8, 5, 3)), 'backup-2026-12-07T08-05-03');
});

test('the build copies every module of the runtime and runs every test file', () => {
  const cmake = fs.readFileSync(path.join(serverDir, 'CMakeLists.txt'), 'utf8');
  const listed = (name) => {
    const block = new RegExp(`set\\(${name}\\n([^)]*)\\)`).exec(cmake);
    assert.ok(block, `${name} not found`);
    return block[1].split('\n').map((line) => line.trim()).filter(Boolean).sort();
  };
  const modules = fs.readdirSync(path.join(serverDir, 'lib')).filter((name) => name.endsWith('.mjs')).map((name) => `lib/${name}`);
  assert.deepEqual(listed('VELKORA_SERVER_FILES'), ['launcher.mjs', 'server.mjs', ...modules].sort());
  const tests = fs.readdirSync(path.join(serverDir, 'test')).filter((name) => name.endsWith('.test.mjs')).map((name) => `test/${name}`);
  assert.deepEqual(listed('VELKORA_SERVER_TEST_FILES'), tests.sort());
});
