// A server under a flood of idle connections stays reachable and stoppable, and --stop never
// signals a process that is not the server it was asked to stop.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { MESSAGES } from '../lib/messages.mjs';
import { Workspace, health, request, readJson, writeJson, waitFor, isRunning, freePorts, scaled } from './helpers.mjs';

const work = new Workspace();
after(() => work.cleanup());

// The server's descriptors are lowered to this for the flood tests, so that a few hundred
// connections are a flood.
const DESCRIPTOR_LIMIT = 128;
const FLOOD_SIZE = 300;

// Opens `count` idle connections to 127.0.0.1:port and waits (at most 10 s) until each is
// connected or refused. Answers a function that closes them all.
async function flood(port, count = FLOOD_SIZE) {
  const sockets = [];
  const settled = [];
  for (let i = 0; i < count; i++) {
    const socket = net.connect({ port, host: '127.0.0.1' });
    socket.on('data', () => {}); // read whatever comes, so that a close by the server is seen
    sockets.push(socket);
    settled.push(
      new Promise((resolve) => {
        socket.once('connect', resolve);
        socket.once('error', resolve);
        socket.once('close', resolve);
      }),
    );
  }
  let timer;
  await Promise.race([Promise.all(settled), new Promise((resolve) => (timer = setTimeout(resolve, scaled(10000))))]);
  clearTimeout(timer);
  return () => {
    for (const socket of sockets) socket.destroy();
  };
}

test('a flood of idle connections to the participant port leaves the server answering and stoppable', async (t) => {
  const server = await work.startServer({ descriptorLimit: DESCRIPTOR_LIMIT });
  const connectionFile = path.join(server.dataDir, 'connection.json');
  const release = await flood(server.port);
  t.after(release);

  const answer = await health(server.adminPort).catch((error) => ({ status: error.code }));
  assert.equal(answer.status, 200, 'the health answer is lost in the flood');
  assert.equal(answer.json.pid, server.pid);

  const stop = await work.runLauncher(['--stop'], { dataDir: server.dataDir });
  assert.deepEqual(stop, { status: 0, output: `${MESSAGES.STOPPED}\n` });
  assert.ok(!isRunning(server.pid), 'the server still runs after --stop');
  assert.ok(!fs.existsSync(connectionFile));
});

test('once a flood is over, participants are served again', async (t) => {
  const server = await work.startServer({ descriptorLimit: DESCRIPTOR_LIMIT });
  t.after(() => work.stopServer(server.dataDir));
  const release = await flood(server.port);
  release();
  const page = await waitFor(
    async () => {
      try {
        const answer = await request(server.port, '/');
        return answer.status === 200 && answer;
      } catch {
        return false;
      }
    },
    { what: 'the participant page after the flood' },
  );
  assert.match(page.text, /Velkora/);
});

test('--stop ends a server whose administration port is flooded, and only then removes the file', async (t) => {
  const server = await work.startServer({ descriptorLimit: DESCRIPTOR_LIMIT });
  const connectionFile = path.join(server.dataDir, 'connection.json');
  const release = await flood(server.adminPort);
  t.after(release);

  const stop = await work.runLauncher(['--stop'], { dataDir: server.dataDir });
  assert.deepEqual(stop, { status: 0, output: `${MESSAGES.STOPPED}\n` });
  assert.ok(!isRunning(server.pid), 'the server still runs after --stop');
  assert.ok(!fs.existsSync(connectionFile));
});

test('--stop does not kill a process that took the pid of the server it stopped', async () => {
  // A stand-in server that answers its health like the real one; on SIGTERM it stops answering
  // and becomes another program under the same pid, as a process that took the pid of an ended
  // server would be.
  const root = work.runtimeWithServer(`
    import http from 'node:http';
    import fs from 'node:fs';
    import path from 'node:path';
    const arg = (name) => process.argv[process.argv.indexOf(name) + 1];
    const adminPort = Number(arg('--admin-port'));
    process.stdout.write(new Date().toISOString() + ' [' + process.pid + '] starting\\n');
    const admin = http.createServer((req, res) => res.end(JSON.stringify({ pid: process.pid })));
    process.on('SIGTERM', () => {
      admin.close();
      admin.closeAllConnections();
      process.title = 'unrelated-program';
      process.stdout.write('now another program\\n');
    });
    admin.listen(adminPort, '127.0.0.1', () => {
      const file = path.join(process.env.VELKORA_DATA_DIR, 'connection.json');
      fs.writeFileSync(file, JSON.stringify({ adminPort, pid: process.pid }));
    });
    setTimeout(() => process.exit(0), 60000);
  `);
  const dataDir = work.folder();
  const [port, adminPort] = await freePorts(2);
  writeJson(path.join(dataDir, 'server-config.json'), { port, adminPort, host: '127.0.0.1' });
  const start = await work.runLauncher(['--start-only'], { dataDir, root });
  assert.deepEqual(start, { status: 0, output: `${MESSAGES.STARTED}\n` });
  const { pid } = readJson(path.join(dataDir, 'connection.json'));
  work.track(pid);

  const stop = await work.runLauncher(['--stop'], { dataDir, root, timeoutMs: 40000 });
  assert.deepEqual(stop, { status: 0, output: `${MESSAGES.STOPPED}\n` });
  assert.match(fs.readFileSync(path.join(dataDir, 'server.log'), 'utf8'), /now another program/);
  assert.ok(isRunning(pid), 'the process that now holds the pid was killed');
  assert.ok(!fs.existsSync(path.join(dataDir, 'connection.json')));
  process.kill(pid, 'SIGKILL');
});

test('a connection file whose server does not answer is acted on only when its process is that server', async (t) => {
  // A real server whose health the files below do not reach: they name a port where nothing
  // listens.
  const server = await work.startServer();
  t.after(() => work.stopServer(server.dataDir));
  assert.match(server.connection.processStart ?? '', /\S/, 'the server records when it started');
  const [closedPort] = await freePorts(1);
  const bystander = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
  work.track(bystander.pid);
  t.after(() => bystander.kill('SIGKILL'));

  const cases = [
    // the pid now held by a server that started at another moment: the named one is gone
    ['another start', { ...server.connection, adminPort: closedPort, processStart: `${server.connection.processStart}0` }, MESSAGES.NOTHING_TO_STOP, false],
    // the pid held by a program that is no server
    ['another program', { ...server.connection, adminPort: closedPort, pid: bystander.pid }, MESSAGES.NOTHING_TO_STOP, false],
    // a server, but nothing says it is the one the file names: left alone, file kept
    ['no start recorded', { ...server.connection, adminPort: closedPort, processStart: undefined }, MESSAGES.STOP_FAILED, true],
  ];
  for (const [name, connection, message, kept] of cases) {
    const dataDir = work.folder();
    const file = path.join(dataDir, 'connection.json');
    writeJson(file, connection);
    const run = await work.runLauncher(['--stop'], { dataDir });
    assert.deepEqual(run, { status: message === MESSAGES.STOP_FAILED ? 1 : 0, output: `${message}\n` }, name);
    assert.equal(fs.existsSync(file), kept, name);
    assert.ok(isRunning(server.pid), `${name}: the server was stopped`);
    assert.ok(isRunning(bystander.pid), `${name}: the bystander was stopped`);
  }
  assert.equal((await health(server.adminPort)).json.pid, server.pid);
});

test('--stop signals nothing when another listener answers with the pid of a program that is no server', async (t) => {
  // The server ended without removing its file; its pid went to an unrelated program of ours,
  // and somebody else answers the health on the old admin port with that pid.
  const bystander = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
  work.track(bystander.pid);
  t.after(() => bystander.kill('SIGKILL'));
  const impostor = http.createServer((req, res) => res.end(JSON.stringify({ pid: bystander.pid })));
  await new Promise((resolve) => impostor.listen(0, '127.0.0.1', resolve));
  t.after(() => impostor.close());
  const dataDir = work.folder();
  const file = path.join(dataDir, 'connection.json');
  writeJson(file, { adminPort: impostor.address().port, pid: bystander.pid, port: 1 });

  const run = await work.runLauncher(['--stop'], { dataDir });
  assert.deepEqual(run, { status: 0, output: `${MESSAGES.NOTHING_TO_STOP}\n` });
  assert.ok(isRunning(bystander.pid), 'the program that took the pid was signalled');
  assert.ok(!fs.existsSync(file));
});
