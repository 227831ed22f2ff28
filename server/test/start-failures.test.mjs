import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { MESSAGES } from '../lib/messages.mjs';
import { Workspace, freePorts, writeJson, isRunning, loggedServerPids, portClosed, ROOT } from './helpers.mjs';

const work = new Workspace();
after(() => work.cleanup());

async function occupy(t, port, host) {
  const blocker = net.createServer((socket) => socket.destroy());
  await new Promise((resolve, reject) => {
    blocker.once('error', reject);
    blocker.listen(port, host, resolve);
  });
  t.after(() => new Promise((resolve) => blocker.close(resolve)));
}

// After a failed start no server of that run may be left, nor a connection file.
function assertNothingLeft(dataDir) {
  for (const pid of loggedServerPids(dataDir)) {
    work.track(pid);
    assert.ok(!isRunning(pid), `server ${pid} was left running`);
  }
  assert.ok(!fs.existsSync(path.join(dataDir, 'connection.json')));
}

const portCases = [
  { name: 'participant port in use on its address', host: '127.0.0.1', blocked: 'port', blockHost: '127.0.0.1', message: MESSAGES.PARTICIPANT_PORT_IN_USE },
  { name: 'participant port in use on all networks', host: '0.0.0.0', blocked: 'port', blockHost: '0.0.0.0', message: MESSAGES.PARTICIPANT_PORT_IN_USE },
  { name: 'admin port in use', host: '127.0.0.1', blocked: 'adminPort', blockHost: '127.0.0.1', message: MESSAGES.ADMIN_PORT_IN_USE },
];

for (const { name, host, blocked, blockHost, message } of portCases) {
  test(`--start-only fails with one line when the ${name}`, async (t) => {
    const dataDir = work.folder();
    const [port, adminPort] = await freePorts(2);
    const settings = { port, adminPort, host };
    writeJson(path.join(dataDir, 'server-config.json'), settings);
    await occupy(t, settings[blocked], blockHost);

    const run = await work.runLauncher(['--start-only'], { dataDir });
    assert.deepEqual(run, { status: 1, output: `${message}\n` });
    assertNothingLeft(dataDir);
    // The other port was released again by the server that gave up.
    assert.ok(await portClosed(blocked === 'port' ? adminPort : port));
  });
}

test('--start-only refuses an address that this computer does not have', async () => {
  const dataDir = work.folder();
  const [port, adminPort] = await freePorts(2);
  // Addresses from the ranges reserved for documentation, less any that this machine carries.
  const own = new Set(Object.values(os.networkInterfaces()).flat().map((entry) => entry.address));
  const host = ['192.0.2.45', '198.51.100.45', '203.0.113.45'].find((address) => !own.has(address));
  writeJson(path.join(dataDir, 'server-config.json'), { port, adminPort, host });
  const run = await work.runLauncher(['--start-only'], { dataDir });
  assert.deepEqual(run, { status: 1, output: `${MESSAGES.HOST_UNAVAILABLE}\n` });
  assertNothingLeft(dataDir);
});

test('--start-only refuses unusable server settings without starting anything', async () => {
  // One of each kind; lib/config.mjs has its own table of cases in units.test.mjs.
  const cases = [
    ['port as text', '{"port": "4000", "adminPort": 4001}'],
    ['equal ports', '{"port": 4000, "adminPort": 4000}'],
    ['host name instead of an address', '{"host": "localhost"}'],
    ['not JSON', '{"port": 4000,'],
  ];
  for (const [name, text] of cases) {
    const dataDir = work.folder();
    fs.writeFileSync(path.join(dataDir, 'server-config.json'), text);
    const run = await work.runLauncher(['--start-only'], { dataDir });
    assert.deepEqual(run, { status: 1, output: `${MESSAGES.CONFIG_UNUSABLE}\n` }, name);
    assert.ok(!fs.existsSync(path.join(dataDir, 'server.log')), `${name}: a server was started`);
  }
});

test('--start-only refuses a data folder that cannot be made', async () => {
  const file = path.join(work.folder(), 'not-a-folder');
  fs.writeFileSync(file, '');
  for (const dataDir of [file, path.join(file, 'data')]) {
    const run = await work.runLauncher(['--start-only'], { dataDir });
    assert.deepEqual(run, { status: 1, output: `${MESSAGES.DATA_DIR_UNUSABLE}\n` }, dataDir);
  }
});

test('the launcher refuses unknown or missing arguments', async () => {
  const dataDir = work.folder();
  const cases = [[], ['--start'], ['--start-only', 'extra'], ['--import-data', 'a', 'b'], ['--STOP']];
  for (const args of cases) {
    const run = await work.runLauncher(args, { dataDir });
    assert.deepEqual(run, { status: 1, output: `${MESSAGES.USAGE}\n` }, args.join(' '));
  }
  assert.deepEqual(fs.readdirSync(dataDir), []);
});

test('--start-only gives up after 10 seconds on a server that does not answer, and ends it', async () => {
  const root = work.runtimeWithServer(`
    process.stdout.write(new Date().toISOString() + ' [' + process.pid + '] starting\\n');
    process.on('SIGTERM', () => {}); // deaf to the polite request, so the launcher must insist
    setInterval(() => {}, 1000);
  `);
  const dataDir = work.folder();
  const [port, adminPort] = await freePorts(2);
  writeJson(path.join(dataDir, 'server-config.json'), { port, adminPort, host: '127.0.0.1' });
  const begun = Date.now();
  const run = await work.runLauncher(['--start-only'], { dataDir, root, timeoutMs: 40000 });
  const took = Date.now() - begun;
  assert.deepEqual(run, { status: 1, output: `${MESSAGES.START_TIMEOUT}\n` });
  assert.ok(took >= 10000, `gave up after ${took} ms`);
  assert.equal(loggedServerPids(dataDir).length, 1);
  assertNothingLeft(dataDir);
});

test('--start-only reports a server that ends before it answers', async () => {
  const root = work.runtimeWithServer(`
    process.stdout.write(new Date().toISOString() + ' [' + process.pid + '] starting\\n');
    process.exit(1);
  `);
  const dataDir = work.folder();
  const [port, adminPort] = await freePorts(2);
  writeJson(path.join(dataDir, 'server-config.json'), { port, adminPort, host: '127.0.0.1' });
  const run = await work.runLauncher(['--start-only'], { dataDir, root });
  assert.deepEqual(run, { status: 1, output: `${MESSAGES.START_FAILED}\n` });
  assertNothingLeft(dataDir);
});

test('without VELKORA_DATA_DIR the data folder is "runtime" beside the launcher', async (t) => {
  const root = work.folder('runtime-copy');
  fs.copyFileSync(path.join(ROOT, 'launcher.mjs'), path.join(root, 'launcher.mjs'));
  fs.copyFileSync(path.join(ROOT, 'server.mjs'), path.join(root, 'server.mjs'));
  fs.cpSync(path.join(ROOT, 'lib'), path.join(root, 'lib'), { recursive: true });
  const dataDir = path.join(root, 'runtime');
  fs.mkdirSync(dataDir);
  const [port, adminPort] = await freePorts(2);
  writeJson(path.join(dataDir, 'server-config.json'), { port, adminPort, host: '127.0.0.1' });
  const env = { VELKORA_DATA_DIR: '' };
  const run = await work.runLauncher(['--start-only'], { root, env });
  t.after(() => work.runLauncher(['--stop'], { root, env }));
  assert.deepEqual(run, { status: 0, output: `${MESSAGES.STARTED}\n` });
  const connection = JSON.parse(fs.readFileSync(path.join(dataDir, 'connection.json'), 'utf8'));
  work.track(connection.pid);
  assert.equal(connection.adminPort, adminPort);
  const stop = await work.runLauncher(['--stop'], { root, env });
  assert.deepEqual(stop, { status: 0, output: `${MESSAGES.STOPPED}\n` });
  assert.ok(!isRunning(connection.pid));
});
