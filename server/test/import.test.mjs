import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { MESSAGES } from '../lib/messages.mjs';
import { execFileSync } from 'node:child_process';
import { Workspace, readJson, writeJson } from './helpers.mjs';

const work = new Workspace();
after(() => work.cleanup());

// A folder tree as { relative path: content }, folders left implicit.
function tree(folder) {
  const result = {};
  for (const entry of fs.readdirSync(folder, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    result[path.relative(folder, file)] = fs.readFileSync(file, 'utf8');
  }
  return result;
}

function plant(folder, files) {
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
    fs.writeFileSync(path.join(folder, name), content);
  }
}

const backupsIn = (folder) => fs.readdirSync(folder).filter((name) => name.startsWith('backup-')).sort();

const current = {
  'production.json': '{"name":"Nu"}',
  'internet.json': '{"mode":"local","customUrl":"","account":"11111111-1111-4111-8111-111111111111"}',
  'server-config.json': '{"port":4000,"adminPort":4001,"host":"127.0.0.1"}',
  'server.log': 'current log\n',
  'media/poster.txt': 'current poster',
  'backup-2020-01-01T00-00-00/production.json': '{"name":"Oud"}',
};

const previous = {
  'production.json': '{"name":"Vorige productie"}',
  'internet.json': '{"mode":"custom","customUrl":"https://old.example.org/","account":"22222222-2222-4222-8222-222222222222"}',
  'server-config.json': '{"port":5000,"adminPort":5001,"host":"0.0.0.0"}',
  'connection.json': '{"adminPort":5001,"pid":999999,"port":5000}',
  'server.log': 'previous log\n',
  'media/poster.txt': 'previous poster',
  'media/extra/notes.txt': 'previous notes',
  'backup-2019-05-05T05-05-05/production.json': '{"name":"Heel oud"}',
};

test('--import-data keeps the current data in a new backup, then copies the previous data in', async () => {
  const dataDir = work.folder();
  const source = work.folder('previous');
  plant(dataDir, current);
  plant(source, previous);

  const run = await work.runLauncher(['--import-data', source], { dataDir });
  assert.deepEqual(run, { status: 0, output: `${MESSAGES.IMPORTED}\n` });

  const backups = backupsIn(dataDir);
  assert.equal(backups.length, 2);
  assert.equal(backups[0], 'backup-2020-01-01T00-00-00');
  assert.match(backups[1], /^backup-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d(-\d+)?$/);

  const { 'backup-2020-01-01T00-00-00/production.json': _old, ...currentWithoutBackup } = current;
  const expected = {
    // the previous installation's data, without its connection file, log and backups
    'production.json': previous['production.json'],
    'internet.json': previous['internet.json'],
    'server-config.json': previous['server-config.json'],
    'media/poster.txt': previous['media/poster.txt'],
    'media/extra/notes.txt': previous['media/extra/notes.txt'],
    // the current log goes on
    'server.log': current['server.log'],
    // the earlier backup untouched
    'backup-2020-01-01T00-00-00/production.json': current['backup-2020-01-01T00-00-00/production.json'],
  };
  for (const [name, content] of Object.entries(currentWithoutBackup)) expected[path.join(backups[1], name)] = content;
  assert.deepEqual(tree(dataDir), expected);

  // The chosen folder is left as it was.
  assert.deepEqual(tree(source), previous);

  // A second import in the same second gets a backup of its own; no backup is lost or nested.
  const second = await work.runLauncher(['--import-data', source], { dataDir });
  assert.equal(second.status, 0, second.output);
  const after = backupsIn(dataDir);
  assert.equal(after.length, 3);
  assert.deepEqual(after.slice(0, 2), backups);
  assert.ok(!fs.existsSync(path.join(dataDir, after[2], backups[1])), 'a backup was copied into a backup');
  assert.equal(fs.readFileSync(path.join(dataDir, after[2], 'production.json'), 'utf8'), previous['production.json']);
});

test('an imported folder is what the next server starts with', async (t) => {
  const source = work.folder('previous');
  plant(source, { 'production.json': '{"name":"Meegenomen"}' });
  const dataDir = work.folder();
  // An empty data folder: nothing to keep, so no backup either.
  const run = await work.runLauncher(['--import-data', source], { dataDir });
  assert.equal(run.status, 0, run.output);
  assert.deepEqual(backupsIn(dataDir), []);
  const server = await work.startServer({ dataDir });
  t.after(() => work.stopServer(dataDir));
  assert.equal(server.connection.production.name, 'Meegenomen');
});

test('choosing the folder of a previous development installation imports its "runtime" folder', async () => {
  const installation = work.folder('installation');
  plant(installation, { 'launcher.mjs': '// old', 'runtime/production.json': '{"name":"Uit runtime"}' });
  const dataDir = work.folder();
  const run = await work.runLauncher(['--import-data', installation], { dataDir });
  assert.equal(run.status, 0, run.output);
  assert.deepEqual(readJson(path.join(dataDir, 'production.json')), { name: 'Uit runtime' });
  assert.ok(!fs.existsSync(path.join(dataDir, 'launcher.mjs')));
});

test('--import-data refuses with one line and changes nothing', async (t) => {
  const dataDir = work.folder();
  plant(dataDir, { 'production.json': '{"name":"Nu"}' });
  const empty = work.folder('empty');
  const strangers = work.folder('strangers');
  plant(strangers, { 'notes.txt': 'no Velkora data here', 'connection.json': '{}', 'production.json/inner': 'a folder, not the file' });
  const file = path.join(work.folder('file'), 'production.json');
  fs.writeFileSync(file, '{}');

  const cases = [
    ['no folder given', ['--import-data'], MESSAGES.IMPORT_FOLDER_MISSING],
    ['an empty path', ['--import-data', ''], MESSAGES.IMPORT_FOLDER_MISSING],
    ['a folder that does not exist', ['--import-data', path.join(empty, 'nothing')], MESSAGES.IMPORT_NOT_A_FOLDER],
    ['a file', ['--import-data', file], MESSAGES.IMPORT_NOT_A_FOLDER],
    ['an empty folder', ['--import-data', empty], MESSAGES.IMPORT_NO_DATA],
    ['a folder without Velkora data', ['--import-data', strangers], MESSAGES.IMPORT_NO_DATA],
    ['the data folder itself', ['--import-data', dataDir], MESSAGES.IMPORT_SAME_FOLDER],
    ['the data folder by another path', ['--import-data', path.join(dataDir, '..', path.basename(dataDir))], MESSAGES.IMPORT_SAME_FOLDER],
  ];
  const before = tree(dataDir);
  for (const [name, args, message] of cases) {
    const run = await work.runLauncher(args, { dataDir });
    assert.deepEqual(run, { status: 1, output: `${message}\n` }, name);
  }
  assert.deepEqual(tree(dataDir), before);

  // While the server of this data folder runs.
  const source = work.folder('previous');
  plant(source, { 'production.json': '{"name":"Vorige"}' });
  await work.startServer({ dataDir });
  const running = await work.runLauncher(['--import-data', source], { dataDir });
  assert.deepEqual(running, { status: 1, output: `${MESSAGES.IMPORT_SERVER_RUNNING}\n` });
  await work.stopServer(dataDir);
  assert.deepEqual(readJson(path.join(dataDir, 'production.json')), { name: 'Nu' });
  assert.deepEqual(backupsIn(dataDir), []);

  // While the previous installation's own server still runs.
  const other = await work.startServer({ dataDir: source });
  t.after(() => work.stopServer(other.dataDir));
  const sourceRunning = await work.runLauncher(['--import-data', source], { dataDir });
  assert.deepEqual(sourceRunning, { status: 1, output: `${MESSAGES.IMPORT_SOURCE_RUNNING}\n` });
  assert.deepEqual(readJson(path.join(dataDir, 'production.json')), { name: 'Nu' });
});

test('a folder path with spaces and accents arrives as one argument', async () => {
  const source = path.join(work.folder('previous'), 'Vorige Velkora – café');
  plant(source, { 'server-config.json': '{"port":6000,"adminPort":6001,"host":"127.0.0.1"}' });
  const dataDir = work.folder();
  writeJson(path.join(dataDir, 'server-config.json'), { port: 4000, adminPort: 4001, host: '0.0.0.0' });
  const run = await work.runLauncher(['--import-data', source], { dataDir });
  assert.deepEqual(run, { status: 0, output: `${MESSAGES.IMPORTED}\n` });
  assert.deepEqual(readJson(path.join(dataDir, 'server-config.json')), { port: 6000, adminPort: 6001, host: '127.0.0.1' });
  const [backup] = backupsIn(dataDir);
  assert.deepEqual(readJson(path.join(dataDir, backup, 'server-config.json')), { port: 4000, adminPort: 4001, host: '0.0.0.0' });
});

// Every entry below the folder that is neither a regular file nor a folder.
function specialEntries(folder) {
  return fs
    .readdirSync(folder, { recursive: true })
    .map(String)
    .filter((name) => {
      const stat = fs.lstatSync(path.join(folder, name));
      return !stat.isFile() && !stat.isDirectory();
    });
}

test('an import copies regular files and folders only, never a link', async () => {
  const outside = work.folder('outside');
  plant(outside, { 'secret.txt': 'outside the data', 'folder/inner.txt': 'inner' });
  const dataDir = work.folder();
  plant(dataDir, { 'production.json': '{"name":"Nu"}' });
  fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(dataDir, 'current-link'));
  const source = work.folder('previous');
  plant(source, { 'production.json': '{"name":"Vorige"}', 'media/poster.txt': 'poster' });
  fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(source, 'media', 'poster-link.txt'));
  fs.symlinkSync(path.join(outside, 'folder'), path.join(source, 'shared'));
  fs.symlinkSync('missing-target', path.join(source, 'dangling'));
  execFileSync('mkfifo', [path.join(source, 'pipe')]);

  const run = await work.runLauncher(['--import-data', source], { dataDir });
  assert.deepEqual(run, { status: 0, output: `${MESSAGES.IMPORTED}\n` });
  const [backup] = backupsIn(dataDir);
  assert.deepEqual(tree(dataDir), {
    'production.json': '{"name":"Vorige"}',
    'media/poster.txt': 'poster',
    [path.join(backup, 'production.json')]: '{"name":"Nu"}',
  });
  // The data folder's own link stays where it was; it is not copied into the backup either.
  assert.deepEqual(specialEntries(dataDir), ['current-link'], 'a link or special file was copied');
  assert.deepEqual(tree(outside), { 'secret.txt': 'outside the data', 'folder/inner.txt': 'inner' });
});

test('an import refuses a folder whose Velkora data files are links, and changes nothing', async () => {
  const outside = work.folder('outside');
  plant(outside, { 'server-config.json': '{"port":5000,"adminPort":5001,"host":"0.0.0.0"}', 'production.json': '{"name":"Elders"}' });
  const dataDir = work.folder();
  plant(dataDir, current);

  const linkedConfig = work.folder('linked-config');
  plant(linkedConfig, { 'production.json': '{"name":"Vorige"}' });
  fs.symlinkSync(path.join(outside, 'server-config.json'), path.join(linkedConfig, 'server-config.json'));
  const onlyLinks = work.folder('only-links');
  fs.symlinkSync(path.join(outside, 'production.json'), path.join(onlyLinks, 'production.json'));
  const installation = work.folder('installation');
  plant(installation, { 'launcher.mjs': '// old', 'runtime/production.json': '{"name":"Uit runtime"}' });
  fs.symlinkSync(path.join(outside, 'production.json'), path.join(installation, 'runtime', 'internet.json'));

  const before = tree(dataDir);
  for (const source of [linkedConfig, onlyLinks, installation]) {
    const run = await work.runLauncher(['--import-data', source], { dataDir });
    assert.deepEqual(run, { status: 1, output: `${MESSAGES.IMPORT_LINKED_DATA}\n` }, source);
  }
  assert.deepEqual(tree(dataDir), before);
  assert.deepEqual(backupsIn(dataDir), ['backup-2020-01-01T00-00-00']);
  assert.deepEqual(tree(outside), { 'server-config.json': '{"port":5000,"adminPort":5001,"host":"0.0.0.0"}', 'production.json': '{"name":"Elders"}' });
});
