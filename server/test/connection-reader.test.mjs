// The launcher's reading of connection.json, fuzzed: a seeded generator makes thousands of
// malformed and hostile files and special files in their place, and every reading must hold the
// same properties: it never throws, it answers a plain object or nothing, it agrees with a plain
// JSON reading of the bytes, and it never reads past its bound.
// VELKORA_FUZZ_SEED and VELKORA_FUZZ_CASES choose another run.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { readConnection } from '../lib/health.mjs';
import { MAX_DATA_FILE, readJsonObject } from '../lib/files.mjs';
import { Workspace, scaled } from './helpers.mjs';

const work = new Workspace();
after(() => work.cleanup());

const SEED = Number(process.env.VELKORA_FUZZ_SEED) || 0x5eed16;
const CASES = Number(process.env.VELKORA_FUZZ_CASES) || 2000;

// mulberry32: small, fast and the same on every machine.
function generator(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];
  return { next, int, pick };
}

// Counts the bytes that fs.readSync delivers while `work` runs, and the largest read asked for.
function countingReads(work) {
  const original = fs.readSync;
  let delivered = 0;
  let largestAsked = 0;
  fs.readSync = function (fd, buffer, offset, length, position) {
    if (typeof length === 'number') largestAsked = Math.max(largestAsked, length);
    const read = original.apply(this, arguments);
    delivered += read;
    return read;
  };
  try {
    return { result: work(), delivered, largestAsked };
  } finally {
    fs.readSync = original;
  }
}

const WELL_FORMED = { adminPort: 3211, pid: 4242, port: 3210, host: '0.0.0.0', localUrls: ['http://127.0.0.1:3210/'], adminUrl: 'http://127.0.0.1:3211/?key=00', production: { name: 'Velkora' }, processStart: '1234' };
const STRANGE_VALUES = [null, true, false, 0, -1, 1.5, 65536, 65535, 1, 2 ** 53 + 2, -0, 1e309, '3211', '', [], {}, [3211], { pid: 1 }, 'x'.repeat(300), '\u0000', '\ud800'];
const MEMBERS = ['adminPort', 'pid', 'port', 'host', 'localUrls', 'adminUrl', 'production', 'processStart', '__proto__', 'constructor', 'toString', ''];

// One hostile file's bytes.
function hostileBytes(random) {
  // Files at the bound are a megabyte each: a few of them tell as much as many.
  const kind = random.next() < 0.02 ? 5 : random.pick([0, 1, 2, 3, 4, 6, 7, 8]);
  if (kind === 0) return Buffer.from(Array.from({ length: random.int(2048) }, () => random.int(256)));
  if (kind === 1) {
    // a well-formed object with members taken away, changed to other kinds or added
    const value = { ...WELL_FORMED };
    for (let n = random.int(5); n > 0; n--) {
      const member = random.pick(MEMBERS);
      if (random.next() < 0.3) delete value[member];
      else value[member] = random.pick(STRANGE_VALUES);
    }
    return Buffer.from(JSON.stringify(value));
  }
  if (kind === 2) {
    // cut off anywhere, or with one byte changed
    const text = Buffer.from(JSON.stringify(WELL_FORMED));
    if (random.next() < 0.5) return text.subarray(0, random.int(text.length));
    text[random.int(text.length)] = random.int(256);
    return text;
  }
  if (kind === 3) {
    // deep nesting
    const depth = 1 + random.int(20000);
    const open = random.pick(['[', '{"a":']);
    return Buffer.from(open.repeat(depth) + '1' + (open === '[' ? ']' : '}').repeat(random.int(depth + 1)));
  }
  if (kind === 4) return Buffer.from(random.pick(['null', 'true', '0', '"text"', '[]', '[{"pid":1,"adminPort":2}]', '', ' ', '\ufeff{}', '{}garbage', '{"pid":1}{"pid":2}']));
  if (kind === 5) {
    // a valid object padded to just within or just beyond the bound
    const text = JSON.stringify({ adminPort: 3211, pid: 42 });
    const size = MAX_DATA_FILE + random.pick([-1, 0, 1, 2, 4096]);
    return Buffer.concat([Buffer.from(text), Buffer.alloc(size - text.length, random.pick([' ', '\n', '\t']))]);
  }
  if (kind === 6) {
    // duplicate members: the last one counts, as in any JSON reading
    return Buffer.from(`{"pid":${random.int(100)},"adminPort":${random.int(70000)},"pid":${random.pick(['"1"', '7', '-7', '0.5', '1e3'])}}`);
  }
  if (kind === 7) {
    // text in other encodings and broken UTF-8 inside strings
    const encoded = Buffer.from(JSON.stringify(WELL_FORMED), random.pick(['utf16le', 'latin1', 'utf8']));
    return Buffer.concat([encoded, Buffer.from([0xc3, 0x28, 0xff, 0xfe])].slice(0, 1 + random.int(2)));
  }
  return Buffer.from(`{"adminPort":${random.pick(['1', '65535', '65536', '0', '-1', '3211.0', '3211e0', '1e1', '"3211"'])},"pid":${random.pick(['1', '2147483647', '9007199254740993', '0', '-5', '1.0', '[1]'])}}`);
}

// What a plain reading of the bytes, with the bound, makes of them.
function expectedReading(bytes) {
  if (bytes.length > MAX_DATA_FILE) return null;
  try {
    const value = JSON.parse(bytes.toString('utf8'));
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

function checkReading(reading, label) {
  assert.ok(['missing', 'invalid', 'ok'].includes(reading.state), label);
  if (reading.state !== 'ok') {
    assert.equal(reading.connection, null, label);
    assert.equal(reading.target, null, label);
    return;
  }
  const { connection, target } = reading;
  assert.ok(connection !== null && typeof connection === 'object' && !Array.isArray(connection), label);
  assert.equal(Object.getPrototypeOf(connection), Object.prototype, `${label}: not a plain object`);
  if (target !== null) {
    assert.deepEqual(Object.keys(target).sort(), ['adminPort', 'pid'], label);
    assert.ok(Number.isInteger(target.adminPort) && target.adminPort >= 1 && target.adminPort <= 65535, label);
    assert.ok(Number.isInteger(target.pid) && target.pid > 0, label);
    assert.equal(target.adminPort, connection.adminPort, label);
    assert.equal(target.pid, connection.pid, label);
  }
}

test(`connection.json fuzzed (seed ${SEED}, ${CASES} cases): never throws, answers a plain object or nothing, agrees with JSON, reads within the bound`, () => {
  const random = generator(SEED);
  const folder = work.folder('fuzz');
  for (let n = 0; n < CASES; n++) {
    const bytes = hostileBytes(random);
    // A fresh file each time: rewriting one file in place costs a flush on some file systems.
    const file = path.join(folder, `${n}`, 'connection.json');
    fs.mkdirSync(path.dirname(file));
    fs.writeFileSync(file, bytes);
    const label = `seed ${SEED}, case ${n}, ${bytes.length} bytes`;
    const { result, delivered, largestAsked } = countingReads(() => {
      try {
        return readConnection(file);
      } catch (error) {
        assert.fail(`${label}: the reading threw ${error}`);
      }
    });
    checkReading(result, label);
    assert.ok(delivered <= MAX_DATA_FILE + 1 && largestAsked <= MAX_DATA_FILE + 1, `${label}: read ${delivered} bytes, asked for ${largestAsked}`);
    const expected = expectedReading(bytes);
    if (expected === null) assert.equal(result.state, 'invalid', label);
    else assert.deepEqual(result.connection, expected, label);
    fs.rmSync(path.dirname(file), { recursive: true });
  }
});

test('special files in the place of connection.json are not read, and never hold the reading', { timeout: scaled(60000) }, async (t) => {
  const folder = work.folder('special');
  const outside = work.folder('outside');
  fs.writeFileSync(path.join(outside, 'real.json'), JSON.stringify({ adminPort: 3211, pid: 42 }));
  const sparse = path.join(outside, 'sparse.json');
  fs.writeFileSync(sparse, '{"adminPort":3211,"pid":42}');
  fs.truncateSync(sparse, 64 * 1024 * 1024 * 1024); // 64 GiB of holes after a valid start

  // A FIFO with a writer that never stops: a reading must neither wait for it nor drain it.
  const busyFifo = path.join(outside, 'busy-fifo');
  execFileSync('mkfifo', [busyFifo]);
  const writer = spawn(process.execPath, ['-e', `const fs=require('fs');const fd=fs.openSync(${JSON.stringify(busyFifo)},'w');const b=Buffer.alloc(65536,32);for(;;){try{fs.writeSync(fd,b)}catch{process.exit(0)}}`], { stdio: 'ignore' });
  t.after(() => writer.kill('SIGKILL'));

  const socketPath = path.join(outside, 'socket');
  const listener = net.createServer((socket) => socket.end('{"adminPort":3211,"pid":42}'));
  await new Promise((resolve) => listener.listen(socketPath, resolve));
  t.after(() => listener.close());

  const cases = [
    ['a FIFO without a writer', (file) => execFileSync('mkfifo', [file]), 'invalid'],
    ['a link to a FIFO with a busy writer', (file) => fs.symlinkSync(busyFifo, file), 'invalid'],
    ['a link to /dev/zero', (file) => fs.symlinkSync('/dev/zero', file), 'invalid'],
    ['a link to /dev/urandom', (file) => fs.symlinkSync('/dev/urandom', file), 'invalid'],
    ['a link to /dev/null', (file) => fs.symlinkSync('/dev/null', file), 'invalid'],
    ['a folder', (file) => fs.mkdirSync(file), 'invalid'],
    ['a socket', (file) => fs.symlinkSync(socketPath, file), 'invalid'],
    ['a 64 GiB sparse file', (file) => fs.symlinkSync(sparse, file), 'invalid'],
    ['a link loop', (file) => fs.symlinkSync(path.basename(file), file), 'invalid'],
    ['a dangling link', (file) => fs.symlinkSync(path.join(outside, 'nothing'), file), 'missing'],
    ['nothing', () => {}, 'missing'],
    ['a link to a regular file', (file) => fs.symlinkSync(path.join(outside, 'real.json'), file), 'ok'],
  ];
  for (const [name, make, state] of cases) {
    const file = path.join(folder, `${cases.findIndex(([other]) => other === name)}.json`);
    make(file);
    const { result, delivered } = countingReads(() => readConnection(file));
    checkReading(result, name);
    assert.equal(result.state, state, name);
    assert.ok(delivered <= MAX_DATA_FILE + 1, `${name}: read ${delivered} bytes`);
  }
  // Below a path that is a file, nothing is there.
  assert.equal(readJsonObject(path.join(outside, 'real.json', 'connection.json')).state, 'missing');
  assert.equal(writer.exitCode, null, 'the FIFO writer lost its reader: the FIFO was drained');
});
