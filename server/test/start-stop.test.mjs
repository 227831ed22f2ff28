import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import { MESSAGES } from '../lib/messages.mjs';
import { Workspace, health, request, readJson, writeJson, waitFor, isRunning, portClosed, loggedServerPids, freePorts, scaled } from './helpers.mjs';

const work = new Workspace();
after(() => work.cleanup());

test('--start-only starts a detached server that answers its health, and --stop ends it', async () => {
  const server = await work.startServer({
    before: (dataDir) => writeJson(path.join(dataDir, 'production.json'), { name: 'Lente <b>"&"</b> Gala' }),
  });
  const { dataDir, port, adminPort, connection, pid, key } = server;

  // The connection file: readable by its owner only, since it carries the administration key.
  const connectionFile = path.join(dataDir, 'connection.json');
  assert.equal(fs.statSync(connectionFile).mode & 0o777, 0o600);
  assert.deepEqual(connection, {
    adminPort,
    pid,
    port,
    host: '127.0.0.1',
    localUrls: [`http://127.0.0.1:${port}/`],
    adminUrl: `http://127.0.0.1:${adminPort}/?key=${key}`,
    production: { name: 'Lente <b>"&"</b> Gala' },
    processStart: connection.processStart,
  });
  // When the process started, so that --stop can tell it from a process that takes its pid later.
  if (process.platform === 'linux') assert.match(connection.processStart, /^\d+$/);
  assert.match(key, /^[0-9a-f]{64}$/);
  assert.notEqual(pid, process.pid);
  assert.ok(isRunning(pid));

  const answer = await health(adminPort);
  assert.equal(answer.status, 200);
  assert.deepEqual(answer.json, { pid, internet: { state: 'local', mode: 'local', customUrl: '', hasCustomToken: false } });

  // The participant page names the production, escaped.
  const page = await request(port, '/');
  assert.equal(page.status, 200);
  assert.match(page.headers['content-type'], /^text\/html/);
  assert.ok(page.text.includes('Lente &lt;b&gt;&quot;&amp;&quot;&lt;/b&gt; Gala'), page.text);
  assert.ok(!page.text.includes('<b>'));

  // The key is never logged.
  const log = fs.readFileSync(path.join(dataDir, 'server.log'), 'utf8');
  assert.ok(!log.includes(key));
  assert.match(log, new RegExp(`\\[${pid}\\] started`));

  // A second start finds the running server and starts nothing.
  const again = await work.runLauncher(['--start-only'], { dataDir });
  assert.deepEqual(again, { status: 0, output: `${MESSAGES.ALREADY_RUNNING}\n` });
  assert.deepEqual(loggedServerPids(dataDir), [pid]);
  assert.equal(readJson(connectionFile).pid, pid);

  const stopped = await work.runLauncher(['--stop'], { dataDir });
  assert.deepEqual(stopped, { status: 0, output: `${MESSAGES.STOPPED}\n` });
  assert.ok(!isRunning(pid), 'the server still runs after --stop');
  assert.ok(!fs.existsSync(connectionFile));
  assert.ok(await portClosed(port));
  assert.ok(await portClosed(adminPort));
  assert.match(fs.readFileSync(path.join(dataDir, 'server.log'), 'utf8'), /stopped/);

  // Nothing left to stop is success too.
  assert.deepEqual(await work.runLauncher(['--stop'], { dataDir }), { status: 0, output: `${MESSAGES.NOTHING_TO_STOP}\n` });
});

test('the administration page needs the key', async (t) => {
  const { dataDir, adminPort, key, port } = await work.startServer();
  t.after(() => work.stopServer(dataDir));
  const cases = [
    { path: '/', status: 401 },
    { path: '/?key=', status: 401 },
    { path: `/?key=${key.slice(0, -1)}`, status: 403 },
    { path: `/?key=${key}0`, status: 403 },
    { path: `/?key=${key.toUpperCase()}`, status: 403 },
    { path: `/?key=${key}`, status: 200 },
  ];
  for (const { path: pathName, status } of cases) {
    const answer = await request(adminPort, pathName);
    assert.equal(answer.status, status, pathName);
    if (status === 200) {
      assert.ok(answer.text.includes(`http://127.0.0.1:${port}/`));
      assert.ok(!answer.text.includes(key), 'the page itself does not carry the key');
      assert.equal(answer.headers['referrer-policy'], 'no-referrer');
    } else {
      assert.ok(answer.text.includes(MESSAGES.UNAUTHORIZED));
    }
  }
  // The administration listener is on the loopback address only.
  const addresses = Object.values(os.networkInterfaces())
    .flat()
    .filter((entry) => entry.family === 'IPv4' && !entry.internal)
    .map((entry) => entry.address);
  for (const address of addresses) {
    assert.ok(await portClosed(adminPort, address), `admin port reachable on ${address}`);
  }
});

test('listening on all networks lists the loopback link first and then one link per local IPv4 address', async (t) => {
  const { dataDir, port, connection } = await work.startServer({ host: '0.0.0.0' });
  t.after(() => work.stopServer(dataDir));
  const addresses = [
    ...new Set(
      Object.values(os.networkInterfaces())
        .flat()
        .filter((entry) => entry.family === 'IPv4' && !entry.internal)
        .map((entry) => entry.address),
    ),
  ];
  assert.equal(connection.host, '0.0.0.0');
  assert.deepEqual(connection.localUrls, [`http://127.0.0.1:${port}/`, ...addresses.map((address) => `http://${address}:${port}/`)]);
  for (const url of connection.localUrls) {
    const answer = await request(port, '/', { host: new URL(url).hostname });
    assert.equal(answer.status, 200, url);
  }
});

test('a stale connection file does not count as a running server', async (t) => {
  // A connection file left by a server that is gone, pointing at a port where nothing answers.
  const { dataDir, adminPort, pid } = await work.startServer();
  process.kill(pid, 'SIGKILL');
  await waitFor(() => !isRunning(pid), { what: 'the killed server to end' });
  await waitFor(() => portClosed(adminPort), { what: 'the admin port to close' });
  assert.ok(fs.existsSync(path.join(dataDir, 'connection.json')), 'a killed server leaves its file behind');

  const stop = await work.runLauncher(['--stop'], { dataDir });
  assert.deepEqual(stop, { status: 0, output: `${MESSAGES.NOTHING_TO_STOP}\n` });
  assert.ok(!fs.existsSync(path.join(dataDir, 'connection.json')), 'the stale file is removed');

  // A connection file whose admin port is answered by another process with another pid: that
  // process is neither taken for the server nor stopped.
  const bystander = spawn(process.execPath, ['-e', 'setInterval(() => {}, 1000)'], { stdio: 'ignore' });
  t.after(() => bystander.kill('SIGKILL'));
  work.track(bystander.pid);
  const impostor = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ pid: bystander.pid + 1 }));
  });
  await new Promise((resolve) => impostor.listen(0, '127.0.0.1', resolve));
  t.after(() => impostor.close());
  writeJson(path.join(dataDir, 'connection.json'), { adminPort: impostor.address().port, pid: bystander.pid });

  const stopImpostor = await work.runLauncher(['--stop'], { dataDir });
  assert.deepEqual(stopImpostor, { status: 0, output: `${MESSAGES.NOTHING_TO_STOP}\n` });
  assert.ok(isRunning(bystander.pid), 'a process whose pid the answer does not repeat is left alone');
  assert.ok(!fs.existsSync(path.join(dataDir, 'connection.json')));

  // A start with such a file in place starts a new server of its own.
  writeJson(path.join(dataDir, 'connection.json'), { adminPort: impostor.address().port, pid: bystander.pid });
  const start = await work.runLauncher(['--start-only'], { dataDir });
  assert.deepEqual(start, { status: 0, output: `${MESSAGES.STARTED}\n` });
  const fresh = readJson(path.join(dataDir, 'connection.json'));
  work.track(fresh.pid);
  assert.notEqual(fresh.pid, pid);
  assert.equal((await health(fresh.adminPort)).json.pid, fresh.pid);
  await work.stopServer(dataDir);
  assert.ok(!isRunning(fresh.pid));
});

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`${signal} closes both listeners, removes the connection file and ends the server`, async () => {
    const { dataDir, port, adminPort, pid } = await work.startServer();
    // A client holding a kept-alive connection must not keep the server up.
    const agent = new http.Agent({ keepAlive: true });
    await new Promise((resolve, reject) => http.get({ host: '127.0.0.1', port, path: '/', agent }, (res) => res.resume().on('end', resolve)).on('error', reject));
    process.kill(pid, signal);
    await waitFor(() => !isRunning(pid), { what: 'the server to end' });
    agent.destroy();
    assert.ok(!fs.existsSync(path.join(dataDir, 'connection.json')));
    assert.ok(await portClosed(port));
    assert.ok(await portClosed(adminPort));
  });
}

test('a server does not remove a connection file that names another server', async () => {
  const { dataDir, pid, adminPort } = await work.startServer();
  const file = path.join(dataDir, 'connection.json');
  const other = { ...readJson(file), pid: pid + 100000 };
  writeJson(file, other);
  process.kill(pid, 'SIGTERM');
  await waitFor(() => !isRunning(pid), { what: 'the server to end' });
  assert.deepEqual(readJson(file), other);
  assert.ok(await portClosed(adminPort));
});

test('--stop kills a server that does not end within 10 seconds of SIGTERM', async () => {
  // A stand-in server that answers its health like the real one but ignores SIGTERM.
  const root = work.runtimeWithServer(`
    import http from 'node:http';
    import fs from 'node:fs';
    import path from 'node:path';
    const arg = (name) => process.argv[process.argv.indexOf(name) + 1];
    const adminPort = Number(arg('--admin-port'));
    process.stdout.write(new Date().toISOString() + ' [' + process.pid + '] starting\\n');
    process.on('SIGTERM', () => process.stdout.write('ignoring SIGTERM\\n'));
    http.createServer((req, res) => res.end(JSON.stringify({ pid: process.pid })))
      .listen(adminPort, '127.0.0.1', () => {
        const file = path.join(process.env.VELKORA_DATA_DIR, 'connection.json');
        fs.writeFileSync(file, JSON.stringify({ adminPort, pid: process.pid }));
      });
  `);
  const dataDir = work.folder();
  const [port, adminPort] = await freePorts(2);
  writeJson(path.join(dataDir, 'server-config.json'), { port, adminPort, host: '127.0.0.1' });
  const start = await work.runLauncher(['--start-only'], { dataDir, root });
  assert.deepEqual(start, { status: 0, output: `${MESSAGES.STARTED}\n` });
  const { pid } = await waitFor(() => fs.existsSync(path.join(dataDir, 'connection.json')) && readJson(path.join(dataDir, 'connection.json')), {
    what: 'the stand-in to write its connection file',
  });
  work.track(pid);

  const begun = Date.now();
  const stop = await work.runLauncher(['--stop'], { dataDir, root, timeoutMs: 40000 });
  const took = Date.now() - begun;
  assert.deepEqual(stop, { status: 0, output: `${MESSAGES.STOPPED}\n` });
  assert.ok(took >= 10000, `killed after ${took} ms`);
  assert.ok(!isRunning(pid));
  assert.match(fs.readFileSync(path.join(dataDir, 'server.log'), 'utf8'), /ignoring SIGTERM/);
  assert.ok(!fs.existsSync(path.join(dataDir, 'connection.json')));
});

test('the health answer is given only to requests for the loopback address and the admin port', async (t) => {
  const { dataDir, adminPort, pid } = await work.startServer();
  t.after(() => work.stopServer(dataDir));
  // Another site's page that gets its name resolved to 127.0.0.1 sends its own name as Host.
  const cases = [
    [`127.0.0.1:${adminPort}`, 200],
    [`localhost:${adminPort}`, 200],
    [`LocalHost:${adminPort}`, 200],
    [`rebound.example.org:${adminPort}`, 421],
    [`127.0.0.1`, 421],
    [`localhost`, 421],
    [`127.0.0.1:${adminPort + 1}`, 421],
    [`127.0.0.1:0${adminPort}`, 421],
    [`127.0.0.2:${adminPort}`, 421],
    [`[::1]:${adminPort}`, 421],
    [`127.0.0.1.:${adminPort}`, 421],
    [`localhost.:${adminPort}`, 421],
    [`127.0.0.1:${adminPort}@rebound.example.org`, 421],
  ];
  for (const [host, status] of cases) {
    const answer = await request(adminPort, '/api/health', { headers: { Host: host } });
    assert.equal(answer.status, status, host);
    if (status === 200) assert.equal(answer.json.pid, pid, host);
    else assert.deepEqual(answer.json, { error: MESSAGES.NOT_FOUND }, host);
  }

  // Without any Host (HTTP/1.0): refused too.
  const raw = await new Promise((resolve, reject) => {
    const socket = net.connect({ port: adminPort, host: '127.0.0.1' }, () => socket.end('GET /api/health HTTP/1.0\r\n\r\n'));
    const chunks = [];
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    socket.on('error', reject);
    socket.setTimeout(scaled(10000), () => socket.destroy(new Error('no answer')));
  });
  assert.match(raw, /^HTTP\/1\.1 421 /);
});
