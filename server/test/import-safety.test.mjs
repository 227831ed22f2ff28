// An import from a folder that someone else controls: a file swapped for a link while the import
// runs never brings a private file along, copies are never more readable than their sources, a
// file beyond the limits (a sparse one of a terabyte) is refused at once, and an import that
// fails part-way leaves the data folder exactly as it was.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { MESSAGES } from '../lib/messages.mjs';
import { importFolder, recoverInterruptedImport, ImportTooLarge, IMPORT_LIMITS } from '../lib/importer.mjs';
import { Workspace, waitFor, ROOT, readableBy } from './helpers.mjs';

const work = new Workspace();
after(() => work.cleanup());

const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;
const NOBODY = 65534;

// Every entry below the folder with its kind, mode and (for files) content.
function snapshot(folder) {
  const result = {};
  for (const name of fs.readdirSync(folder, { recursive: true }).map(String).sort()) {
    const stat = fs.lstatSync(path.join(folder, name));
    const kind = stat.isFile() ? 'file' : stat.isDirectory() ? 'folder' : stat.isSymbolicLink() ? `link to ${fs.readlinkSync(path.join(folder, name))}` : 'special';
    result[name] = { kind, mode: (stat.mode & 0o7777).toString(8), ...(stat.isFile() ? { text: fs.readFileSync(path.join(folder, name), 'latin1') } : {}) };
  }
  return result;
}

function plant(folder, files, mode) {
  for (const [name, content] of Object.entries(files)) {
    const file = path.join(folder, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
    if (mode !== undefined) fs.chmodSync(file, mode);
  }
}

const besideNames = (dataDir) => fs.readdirSync(path.dirname(dataDir)).sort();

test('a file swapped between a plain file and a link to a private file never brings the private file along', async (t) => {
  const secretFolder = work.folder('private');
  const secret = path.join(secretFolder, 'id_secret');
  const SECRET = 'SECRET-0600-CONTENT';
  fs.writeFileSync(secret, SECRET, { mode: 0o600 });
  fs.chmodSync(secret, 0o600);

  const source = work.folder('attacker');
  const names = Array.from({ length: 16 }, (_, n) => `media/poster-${n}.txt`);
  plant(source, { 'production.json': '{"name":"Van een ander"}' });
  plant(source, Object.fromEntries(names.map((name) => [name, 'a plain poster'])), 0o644);

  // The other side: swaps every name, as fast as it can, between a plain world-readable file and
  // a link to the private file, each time by an atomic rename.
  const swapper = spawn(
    process.execPath,
    [
      '-e',
      `const fs = require('fs'), path = require('path');
       const [source, secret, ...names] = process.argv.slice(1);
       for (let n = 0; ; n++) {
         for (const name of names) {
           const file = path.join(source, name), spare = file + '.swap';
           try {
             if (n % 2) fs.symlinkSync(secret, spare); else fs.writeFileSync(spare, 'a plain poster', { mode: 0o644 });
             fs.renameSync(spare, file);
           } catch {}
         }
       }`,
      source,
      secret,
      ...names,
    ],
    { stdio: 'ignore' },
  );
  t.after(() => swapper.kill('SIGKILL'));
  await waitFor(() => names.some((name) => fs.lstatSync(path.join(source, name)).isSymbolicLink()), { what: 'the swapping to begin' });

  const dataDir = work.folder();
  let copiedPosters = 0;
  for (let round = 0; round < 60; round++) {
    importFolder(source, dataDir);
    for (const { name, text, mode } of Object.entries(snapshot(dataDir)).map(([name, entry]) => ({ name, ...entry }))) {
      if (text === undefined) continue;
      assert.ok(!text.includes(SECRET), `round ${round}: ${name} holds the private file`);
      if (/poster-\d+\.txt$/.test(name)) {
        assert.equal(text, 'a plain poster', `round ${round}: ${name}`);
        assert.equal(mode, '644', `round ${round}: ${name}`);
        copiedPosters++;
      }
    }
    assert.ok(!Object.keys(snapshot(dataDir)).some((name) => fs.lstatSync(path.join(dataDir, name)).isSymbolicLink()), `round ${round}: a link was copied`);
    // Rounds keep their backups; start the next one from a fresh folder now and then.
    if (round % 10 === 9) fs.rmSync(dataDir, { recursive: true }), fs.mkdirSync(dataDir);
  }
  assert.ok(copiedPosters > 0, 'no poster was ever copied: the swapping tells nothing');
});

test('a copy is never more readable than its source: a 0600 file stays 0600, through the launcher', async () => {
  const source = work.folder('previous');
  const modes = { 'production.json': 0o600, 'internet.json': 0o640, 'media/a.txt': 0o644, 'media/b.txt': 0o400, 'media/c.txt': 0o604 };
  for (const [name, mode] of Object.entries(modes)) plant(source, { [name]: `${name} content` }, mode);
  fs.chmodSync(path.join(source, 'media'), 0o750);
  const dataDir = work.folder();
  plant(dataDir, { 'production.json': '{"name":"Nu"}' }, 0o600);

  const run = await work.runLauncher(['--import-data', source], { dataDir });
  assert.deepEqual(run, { status: 0, output: `${MESSAGES.IMPORTED}\n` });
  for (const [name, mode] of Object.entries(modes)) {
    assert.equal((fs.statSync(path.join(dataDir, name)).mode & 0o777).toString(8), mode.toString(8), name);
  }
  assert.equal((fs.statSync(path.join(dataDir, 'media')).mode & 0o777).toString(8), '750');
  const [backup] = fs.readdirSync(dataDir).filter((name) => name.startsWith('backup-'));
  assert.equal((fs.statSync(path.join(dataDir, backup, 'production.json')).mode & 0o777).toString(8), '600');
});

test('a 1 TB sparse file is refused at once, writes nothing and leaves the data folder as it was', async () => {
  const source = work.folder('previous');
  plant(source, { 'production.json': '{"name":"Vorige"}', 'media/poster.txt': 'poster' });
  const huge = path.join(source, 'media', 'huge.bin');
  fs.writeFileSync(huge, 'x');
  fs.truncateSync(huge, 1e12);
  const dataDir = work.folder();
  plant(dataDir, { 'production.json': '{"name":"Nu"}', 'server.log': 'log\n', 'backup-2020-01-01T00-00-00/production.json': '{"name":"Oud"}' });
  const before = snapshot(dataDir);
  const beside = besideNames(dataDir);

  const run = await work.runLauncher(['--import-data', source], { dataDir, timeoutMs: 20000 });
  assert.deepEqual(run, { status: 1, output: `${MESSAGES.IMPORT_FILE_TOO_LARGE}\n` });
  assert.deepEqual(snapshot(dataDir), before);
  assert.deepEqual(besideNames(dataDir), beside, 'the import left something beside the data folder');
});

test('the total limit refuses an import as a whole, and a sparse file within the limits keeps its holes', () => {
  const dataDir = work.folder();
  plant(dataDir, { 'production.json': '{"name":"Nu"}' });
  const before = snapshot(dataDir);

  const many = work.folder('many');
  plant(many, { 'production.json': '{"name":"Veel"}' });
  for (let n = 0; n < 5; n++) plant(many, { [`media/${n}.bin`]: 'y'.repeat(800) });
  assert.throws(() => importFolder(many, dataDir, { limits: { fileBytes: 1000, totalBytes: 3000 } }), (error) => error instanceof ImportTooLarge && error.which === 'total');
  assert.throws(() => importFolder(many, dataDir, { limits: { fileBytes: 700, totalBytes: 1e6 } }), (error) => error instanceof ImportTooLarge && error.which === 'file');
  assert.deepEqual(snapshot(dataDir), before);

  const sparse = work.folder('sparse');
  plant(sparse, { 'production.json': '{"name":"Dun"}' });
  const holes = path.join(sparse, 'holes.bin');
  const size = 256 * 1024 * 1024;
  const fd = fs.openSync(holes, 'w');
  fs.writeSync(fd, 'begin', 0);
  fs.writeSync(fd, 'middle', size / 2);
  fs.writeSync(fd, 'end', size - 3);
  fs.closeSync(fd);
  importFolder(sparse, dataDir);
  const copy = path.join(dataDir, 'holes.bin');
  const stat = fs.statSync(copy);
  assert.equal(stat.size, size);
  assert.ok(stat.blocks * 512 < 16 * 1024 * 1024, `the copy takes ${stat.blocks * 512} bytes on disk`);
  const read = (at, length) => {
    const buffer = Buffer.alloc(length);
    const handle = fs.openSync(copy, 'r');
    fs.readSync(handle, buffer, 0, length, at);
    fs.closeSync(handle);
    return buffer.toString('latin1');
  };
  assert.equal(read(0, 5), 'begin');
  assert.equal(read(size / 2, 6), 'middle');
  assert.equal(read(size - 3, 3), 'end');
  assert.equal(read(size / 4, 4), '\0\0\0\0');
});

test('an import that fails part-way (an unreadable file) leaves the data folder exactly as it was', async (t) => {
  if (isRoot && !readableBy(NOBODY, path.join(ROOT, 'launcher.mjs'))) return t.skip('another user cannot read this checkout (a private folder above it)');
  // As root, reading is refused only to another user: the launcher then runs as nobody, with
  // folders of nobody and one file of root's own.
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-import-failure-'));
  work.folders.push(top);
  const dataDir = path.join(top, 'data');
  const source = path.join(top, 'previous');
  plant(dataDir, { 'production.json': '{"name":"Nu"}', 'server-config.json': '{"port":4000,"adminPort":4001,"host":"127.0.0.1"}', 'server.log': 'log\n', 'backup-2020-01-01T00-00-00/production.json': '{"name":"Oud"}' });
  fs.symlinkSync('/etc/hostname', path.join(dataDir, 'current-link'));
  plant(source, { 'production.json': '{"name":"Vorige"}', 'internet.json': '{"mode":"local"}' });
  for (let n = 0; n < 20; n++) plant(source, { [`media/${String(n).padStart(2, '0')}.txt`]: `poster ${n}` });
  const locked = path.join(source, 'media', 'locked.txt');
  plant(source, { 'media/locked.txt': 'nobody may read this' }, isRoot ? 0o600 : 0o000);
  if (isRoot) {
    for (const entry of [top, ...fs.readdirSync(top, { recursive: true }).map((name) => path.join(top, String(name)))]) {
      if (entry !== locked) fs.lchownSync(entry, NOBODY, NOBODY);
    }
  }
  t.after(() => fs.chmodSync(locked, 0o600));
  const before = snapshot(dataDir);
  const beside = besideNames(dataDir);

  const run = await work.runLauncher(['--import-data', source], { dataDir, ...(isRoot ? { uid: NOBODY } : {}) });
  assert.deepEqual(run, { status: 1, output: `${MESSAGES.IMPORT_FAILED}\n` });
  assert.deepEqual(snapshot(dataDir), before);
  assert.deepEqual(besideNames(dataDir), beside, 'the import left something beside the data folder');

  // Readable again, the same import goes through.
  if (isRoot) fs.lchownSync(locked, NOBODY, NOBODY);
  else fs.chmodSync(locked, 0o600);
  const again = await work.runLauncher(['--import-data', source], { dataDir, ...(isRoot ? { uid: NOBODY } : {}) });
  assert.deepEqual(again, { status: 0, output: `${MESSAGES.IMPORTED}\n` });
  assert.equal(fs.readFileSync(path.join(dataDir, 'production.json'), 'utf8'), '{"name":"Vorige"}');
  assert.equal(fs.readFileSync(path.join(dataDir, 'media', 'locked.txt'), 'utf8'), 'nobody may read this');
  assert.ok(fs.lstatSync(path.join(dataDir, 'current-link')).isSymbolicLink(), 'the data folder\'s own link moved over');
  assert.ok(fs.existsSync(path.join(dataDir, 'backup-2020-01-01T00-00-00', 'production.json')), 'an earlier backup was lost');
  assert.deepEqual(besideNames(dataDir), beside, 'the import left something beside the data folder');
});

test('what an import ended part-way left beside the data folder is put right by the next one', () => {
  const top = work.folder('interrupted');
  const dataDir = path.join(top, 'data');
  // Ended between the two renames: the data folder is out of its place, the new one half-made.
  plant(path.join(top, '.data.previous-abc123'), { 'production.json': '{"name":"Nu"}', 'backup-2020-01-01T00-00-00/production.json': '{"name":"Oud"}' });
  plant(path.join(top, '.data.import-def456'), { 'production.json': '{"name":"half"}' });
  fs.chmodSync(path.join(top, '.data.import-def456'), 0o700); // as an import makes it
  recoverInterruptedImport(dataDir);
  assert.deepEqual(fs.readdirSync(top), ['data']);
  assert.equal(fs.readFileSync(path.join(dataDir, 'production.json'), 'utf8'), '{"name":"Nu"}');

  // Ended after the swap: the earlier backups still wait in the previous folder.
  plant(path.join(top, '.data.previous-ghi789'), { 'production.json': '{"name":"old copy"}', 'backup-2019-01-01T00-00-00/production.json': '{"name":"Heel oud"}' });
  recoverInterruptedImport(dataDir);
  assert.deepEqual(fs.readdirSync(top), ['data']);
  assert.deepEqual(fs.readdirSync(dataDir).sort(), ['backup-2019-01-01T00-00-00', 'backup-2020-01-01T00-00-00', 'production.json']);
  assert.equal(fs.readFileSync(path.join(dataDir, 'production.json'), 'utf8'), '{"name":"Nu"}');
});

test('an import whose swap fails (the data folder is a mount point) leaves the data folder and its parent as they were', { skip: isRoot ? false : 'needs root to mount a folder in a mount namespace of its own' }, async () => {
  const top = work.folder('mounted');
  const dataDir = path.join(top, 'data');
  const source = work.folder('previous');
  plant(source, { 'production.json': '{"name":"Vorige"}', 'media/poster.txt': 'poster' });
  fs.mkdirSync(dataDir);
  // In a mount namespace of its own: a small file system on the data folder, the current data in
  // it, the import, and then what the data folder and its parent hold.
  const script = `
    set -e
    mount -t tmpfs -o size=16m velkora-test "$1"
    printf '{"name":"Nu"}' > "$1/production.json"
    mkdir "$1/backup-2020-01-01T00-00-00" && printf 'old' > "$1/backup-2020-01-01T00-00-00/production.json"
    before=$(cd "$1" && find . | sort && cat production.json)
    "$3" "$4" --import-data "$2" > "$5/output" 2>&1 || echo "status $?" >> "$5/output"
    after=$(cd "$1" && find . | sort && cat production.json)
    [ "$before" = "$after" ] && echo same > "$5/data" || echo "$after" > "$5/data"
    ls -A "$(dirname "$1")" > "$5/beside"
  `;
  const results = work.folder('results');
  await new Promise((resolve, reject) => {
    const child = spawn('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script, 'sh', dataDir, source, process.execPath, path.join(ROOT, 'launcher.mjs'), results], {
      env: { ...process.env, VELKORA_DATA_DIR: dataDir },
      stdio: 'ignore',
    });
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`the namespace script ended with ${code}`))));
  });
  const read = (name) => fs.readFileSync(path.join(results, name), 'utf8');
  assert.equal(read('output'), `${MESSAGES.IMPORT_FAILED}\nstatus 1\n`);
  assert.equal(read('data'), 'same\n');
  assert.equal(read('beside'), 'data\n');
});

// A chain of `depth` folders named d below `folder`, deeper than a path may name: each one is made
// through its parent's descriptor.
function deepTree(folder, depth) {
  let fd = fs.openSync(folder, 'r');
  for (let n = 0; n < depth; n++) {
    fs.mkdirSync(`/proc/self/fd/${fd}/d`);
    const next = fs.openSync(`/proc/self/fd/${fd}/d`, 'r');
    fs.closeSync(fd);
    fd = next;
  }
  fs.writeFileSync(`/proc/self/fd/${fd}/bottom.txt`, 'the bottom');
  fs.closeSync(fd);
}
// Removed with rm, which walks any depth, before the workspace's own clean-up.
const removeDeep = (folder) => spawnSync('rm', ['-rf', folder], { stdio: 'ignore', timeout: 60000 });
const linuxOnly = process.platform === 'linux' ? false : 'makes deep folders through /proc/self/fd';

test('a folder 3,000 deep is refused before anything is copied, and the next import succeeds', { skip: linuxOnly }, async (t) => {
  const dataDir = path.join(work.folder('deep-import'), 'data');
  plant(dataDir, { 'production.json': '{"name":"Nu"}', 'media/poster.txt': 'poster' });
  const source = work.folder('deep');
  t.after(() => removeDeep(source));
  plant(source, { 'production.json': '{"name":"Diep"}' });
  deepTree(source, 3000);
  const before = snapshot(dataDir);
  const beside = besideNames(dataDir);

  const run = await work.runLauncher(['--import-data', source], { dataDir });
  assert.deepEqual(run, { status: 1, output: `${MESSAGES.IMPORT_FAILED}\n` });
  assert.deepEqual(snapshot(dataDir), before);
  assert.deepEqual(besideNames(dataDir), beside, 'the import left something beside the data folder');

  // Just within the limit is imported; the data folder keeps what it had, in its backup too.
  const normal = work.folder('normal');
  plant(normal, { 'production.json': '{"name":"Gewoon"}', [`${'d/'.repeat(IMPORT_LIMITS.depth)}bottom.txt`]: 'the bottom' });
  const again = await work.runLauncher(['--import-data', normal], { dataDir });
  assert.deepEqual(again, { status: 0, output: `${MESSAGES.IMPORTED}\n` });
  assert.equal(fs.readFileSync(path.join(dataDir, 'production.json'), 'utf8'), '{"name":"Gewoon"}');
  assert.equal(fs.readFileSync(path.join(dataDir, 'media', 'poster.txt'), 'utf8'), 'poster');
  assert.equal(fs.readFileSync(path.join(dataDir, `${'d/'.repeat(IMPORT_LIMITS.depth)}bottom.txt`), 'utf8'), 'the bottom');
  const backups = fs.readdirSync(dataDir).filter((name) => name.startsWith('backup-'));
  assert.equal(backups.length, 1);
  assert.equal(fs.readFileSync(path.join(dataDir, backups[0], 'production.json'), 'utf8'), '{"name":"Nu"}');
  assert.deepEqual(besideNames(dataDir), beside, 'the import left something beside the data folder');

  // One level more is refused.
  const deeper = work.folder('deeper');
  plant(deeper, { 'production.json': '{"name":"Dieper"}', [`${'d/'.repeat(IMPORT_LIMITS.depth + 1)}bottom.txt`]: 'the bottom' });
  const after = snapshot(dataDir);
  assert.deepEqual(await work.runLauncher(['--import-data', deeper], { dataDir }), { status: 1, output: `${MESSAGES.IMPORT_FAILED}\n` });
  assert.deepEqual(snapshot(dataDir), after);
});

test('a stale hidden folder of an earlier import, however deep, is removed by the next import; folders beside it that are not an import\'s own stay', { skip: linuxOnly }, async (t) => {
  const top = work.folder('stale');
  const dataDir = path.join(top, 'data');
  plant(dataDir, { 'production.json': '{"name":"Nu"}' });
  // What an earlier import left when it failed at the bottom of a deep tree: a private copy.
  const stale = path.join(top, '.data.import-Ab12Cd');
  plant(stale, { 'production.json': '{"name":"Nu"}' });
  deepTree(stale, 3000);
  fs.chmodSync(stale, 0o700);
  // Not an import's own: another mode, a longer name, a link to a folder, another user's.
  const kept = {
    '.data.import-open01': (folder) => fs.chmodSync(folder, 0o755),
    '.data.import-longer1': (folder) => fs.chmodSync(folder, 0o700),
    ...(isRoot ? { '.data.import-other1': (folder) => (fs.chmodSync(folder, 0o700), fs.chownSync(folder, NOBODY, NOBODY)) } : {}),
  };
  for (const [name, make] of Object.entries(kept)) {
    plant(path.join(top, name), { 'keep.txt': name });
    make(path.join(top, name));
  }
  const target = work.folder('link-target');
  plant(target, { 'keep.txt': 'behind a link' });
  fs.symlinkSync(target, path.join(top, '.data.import-link01'));
  // Inside the stale folder, links to that folder and to a file in it are removed, never followed.
  fs.symlinkSync(target, path.join(stale, 'linked-folder'));
  fs.symlinkSync(path.join(target, 'keep.txt'), path.join(stale, 'd', 'linked-file'));
  t.after(() => removeDeep(top));

  const source = work.folder('previous');
  plant(source, { 'production.json': '{"name":"Vorige"}' });
  const run = await work.runLauncher(['--import-data', source], { dataDir });
  assert.deepEqual(run, { status: 0, output: `${MESSAGES.IMPORTED}\n` });
  assert.equal(fs.readFileSync(path.join(dataDir, 'production.json'), 'utf8'), '{"name":"Vorige"}');
  assert.deepEqual(besideNames(dataDir), [...Object.keys(kept), '.data.import-link01', 'data'].sort());
  for (const name of Object.keys(kept)) assert.equal(fs.readFileSync(path.join(top, name, 'keep.txt'), 'utf8'), name);
  assert.equal(fs.readFileSync(path.join(target, 'keep.txt'), 'utf8'), 'behind a link');
});

// Bytes this process has read so far (Linux).
const bytesRead = () => Number(/^rchar: (\d+)$/m.exec(fs.readFileSync('/proc/self/io', 'utf8'))[1]);

test('sizes are checked before any byte is read, and a file that is one hole is not read at all', { skip: fs.existsSync('/proc/self/io') ? false : 'counts what is read through /proc/self/io' }, () => {
  const dataDir = work.folder();
  plant(dataDir, { 'production.json': '{"name":"Nu"}' });
  const before = snapshot(dataDir);
  const hole = (file, size) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.closeSync(fs.openSync(file, 'w'));
    fs.truncateSync(file, size);
  };

  // Five holes of 900 MB each: 4.5 GB in all, refused before any of them is read.
  const many = work.folder('holes');
  plant(many, { 'production.json': '{"name":"Gaten"}' });
  for (let n = 0; n < 5; n++) hole(path.join(many, 'media', `${n}.bin`), 900_000_000);
  let read = bytesRead();
  assert.throws(() => importFolder(many, dataDir), (error) => error instanceof ImportTooLarge && error.which === 'total');
  read = bytesRead() - read;
  assert.ok(read < 16 * 1024 * 1024, `${read} bytes read before the import was refused`);
  assert.deepEqual(snapshot(dataDir), before);

  // One hole of 900 MB within the limits: copied as a hole, without reading its zeros.
  const one = work.folder('hole');
  plant(one, { 'production.json': '{"name":"Gat"}' });
  hole(path.join(one, 'empty.bin'), 900_000_000);
  read = bytesRead();
  importFolder(one, dataDir);
  read = bytesRead() - read;
  assert.ok(read < 16 * 1024 * 1024, `${read} bytes read to copy a hole`);
  const copy = fs.statSync(path.join(dataDir, 'empty.bin'));
  assert.equal(copy.size, 900_000_000);
  assert.ok(copy.blocks * 512 < 1024 * 1024, `the copy takes ${copy.blocks * 512} bytes on disk`);
});
