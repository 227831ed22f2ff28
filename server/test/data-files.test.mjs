// Files of the data folder that are not regular files: a FIFO or a link to a device in the place
// of connection.json, server-config.json, production.json or internet.json neither holds a
// launcher run nor grows it; each is taken for an unusable file.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { MESSAGES } from '../lib/messages.mjs';
import { Workspace, readJson, writeJson, freePorts, watchPeakMemory } from './helpers.mjs';

const work = new Workspace();
after(() => work.cleanup());

const fifo = (file) => execFileSync('mkfifo', [file]);
const zero = (file) => fs.symlinkSync('/dev/zero', file);

// A launcher run that must end soon, with its peak memory. Long before the run's own limits: a
// run that waits on a FIFO never ends, and one that reads /dev/zero grows by gigabytes first.
async function boundedRun(args, dataDir) {
  let watch;
  const run = await work.runLauncher(args, { dataDir, timeoutMs: 20000, spawned: (pid) => (watch = watchPeakMemory(pid)) });
  return { ...run, peakKiB: watch.stop() };
}

const MEMORY_BOUND_KIB = 256 * 1024;

test('a FIFO as connection.json does not hold --start-only, and a link to /dev/zero does not grow --stop', async () => {
  const dataDir = work.folder();
  const [port, adminPort] = await freePorts(2);
  writeJson(path.join(dataDir, 'server-config.json'), { port, adminPort, host: '127.0.0.1' });
  const connectionFile = path.join(dataDir, 'connection.json');
  fifo(connectionFile);

  const start = await boundedRun(['--start-only'], dataDir);
  assert.deepEqual({ status: start.status, output: start.output }, { status: 0, output: `${MESSAGES.STARTED}\n` });
  const { pid } = readJson(connectionFile);
  work.track(pid);
  assert.ok(fs.lstatSync(connectionFile).isFile(), 'the server wrote its own connection file in the FIFO\'s place');
  await work.stopServer(dataDir);

  for (const [name, make] of [['a link to /dev/zero', zero], ['a FIFO', fifo]]) {
    fs.rmSync(connectionFile, { force: true });
    make(connectionFile);
    const stop = await boundedRun(['--stop'], dataDir);
    assert.deepEqual({ status: stop.status, output: stop.output }, { status: 0, output: `${MESSAGES.NOTHING_TO_STOP}\n` }, name);
    assert.ok(stop.peakKiB > 0 && stop.peakKiB < MEMORY_BOUND_KIB, `${name}: --stop grew to ${stop.peakKiB} KiB`);
    assert.ok(!fs.existsSync(connectionFile), `${name}: the unusable file stays`);
  }
});

test('a FIFO or a link to /dev/zero as a settings file neither holds nor grows a start', async (t) => {
  const cases = [
    // the application's settings: unusable, and said so at once
    ['server-config.json', fifo, MESSAGES.CONFIG_UNUSABLE],
    ['server-config.json', zero, MESSAGES.CONFIG_UNUSABLE],
    // the server's own files: the server starts with their defaults
    ['production.json', fifo, MESSAGES.STARTED],
    ['production.json', zero, MESSAGES.STARTED],
    ['internet.json', fifo, MESSAGES.STARTED],
    ['internet.json', zero, MESSAGES.STARTED],
  ];
  for (const [name, make, message] of cases) {
    const label = `${name} as ${make === fifo ? 'a FIFO' : 'a link to /dev/zero'}`;
    const dataDir = work.folder();
    const [port, adminPort] = await freePorts(2);
    const config = path.join(dataDir, 'server-config.json');
    if (name !== 'server-config.json') writeJson(config, { port, adminPort, host: '127.0.0.1' });
    make(path.join(dataDir, name));
    const start = await boundedRun(['--start-only'], dataDir);
    assert.deepEqual({ status: start.status, output: start.output }, { status: message === MESSAGES.STARTED ? 0 : 1, output: `${message}\n` }, label);
    assert.ok(start.peakKiB < MEMORY_BOUND_KIB, `${label}: --start-only grew to ${start.peakKiB} KiB`);
    if (message !== MESSAGES.STARTED) continue;
    const connection = readJson(path.join(dataDir, 'connection.json'));
    work.track(connection.pid);
    t.after(() => work.stopServer(dataDir));
    assert.deepEqual(connection.production, { name: 'Velkora' }, label);
  }
});
