// Nobody can take every connection of the administration listener: with twenty and more
// kept-alive connections trickling requests, from this user or from another, a fresh health
// request is answered within the poll's two seconds, a kept-alive poller keeps its connection,
// and --stop still stops the server.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import net from 'node:net';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { MESSAGES } from '../lib/messages.mjs';
import { Admission, clientOwners, OWNER_LOOKUP } from '../lib/admission.mjs';
import { serverOptions } from '../lib/limits.mjs';
import { Workspace, waitFor, isRunning, scaled, readableBy } from './helpers.mjs';

const work = new Workspace();
after(() => work.cleanup());

const TRICKLE = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'trickle-client.mjs');
const POLL_LIMIT_MS = 2000;
const isRoot = typeof process.getuid === 'function' && process.getuid() === 0;

// Starts the trickling client (as another user when uid is given) and follows its reports.
function trickle(port, count, { intervalMs = 1000, uid } = {}) {
  const asUser = uid === undefined ? [] : ['setpriv', `--reuid=${uid}`, `--regid=${uid}`, '--clear-groups'];
  const [program, ...args] = [...asUser, process.execPath, TRICKLE, String(port), String(count), String(intervalMs)];
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const client = { child, last: { open: 0, answers: 0, closes: 0 } };
  let rest = '';
  child.stdout.on('data', (chunk) => {
    const lines = (rest + chunk).split('\n');
    rest = lines.pop();
    if (lines.length > 0) client.last = JSON.parse(lines.at(-1));
  });
  client.stop = () => child.kill('SIGKILL');
  return client;
}

// One health request on a fresh connection, as a poll makes it: an answer within the poll's
// limit, or the reason there was none.
function poll(adminPort) {
  return new Promise((resolve) => {
    const limit = scaled(POLL_LIMIT_MS);
    const request = http.get({ host: '127.0.0.1', port: adminPort, path: '/api/health', agent: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
      response.on('error', (error) => resolve({ error: error.code ?? error.message }));
    });
    request.setTimeout(limit, () => request.destroy(Object.assign(new Error('no answer'), { code: `no answer within ${limit} ms` })));
    request.on('error', (error) => resolve({ error: error.code ?? error.message }));
  });
}

async function pollsAnswered(server, times, label) {
  for (let n = 0; n < times; n++) {
    const answer = await poll(server.adminPort);
    assert.equal(answer.status, 200, `${label}, poll ${n}: ${answer.error ?? answer.status}`);
    assert.equal(JSON.parse(answer.body).pid, server.pid, label);
  }
}

test('twenty and more kept-alive connections that trickle requests leave the health poll answered and the server stoppable', async (t) => {
  const server = await work.startServer();
  for (const count of [20, 40]) {
    const client = trickle(server.adminPort, count);
    t.after(client.stop);
    // The flood is in place: the listener's slots are taken and its connections are answered.
    await waitFor(() => client.last.open >= 16 && client.last.answers >= 2 * 16, { what: `${count} trickling connections to be answered` });
    await pollsAnswered(server, 5, `${count} trickling connections`);
    client.stop();
  }
  const client = trickle(server.adminPort, 30, { intervalMs: 200 });
  t.after(client.stop);
  await waitFor(() => client.last.open >= 16, { what: 'the trickling connections' });
  const stop = await work.runLauncher(['--stop'], { dataDir: server.dataDir });
  assert.deepEqual(stop, { status: 0, output: `${MESSAGES.STOPPED}\n` });
  assert.ok(!isRunning(server.pid), 'the server still runs after --stop');
  assert.ok(!fs.existsSync(path.join(server.dataDir, 'connection.json')));
});

test('another user\'s connections never push out this user\'s kept-alive poller', { skip: isRoot ? false : 'needs root to run a client as another user' }, async (t) => {
  if (!readableBy(65534, TRICKLE)) return t.skip('another user cannot read this checkout (a private folder above it)');
  const server = await work.startServer();
  t.after(() => work.stopServer(server.dataDir));
  // The other user opens far more than the listener holds and reopens each one it loses at once.
  const other = trickle(server.adminPort, 40, { intervalMs: 300, uid: 65534 });
  t.after(other.stop);
  await waitFor(() => other.last.open >= 12 && other.last.answers >= 32, { what: 'the other user\'s connections to be answered' });

  // This user's poller keeps one connection alive, as the application's health polls do.
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  t.after(() => agent.destroy());
  const sockets = new Set();
  for (let n = 0; n < 12; n++) {
    const answer = await new Promise((resolve) => {
      const request = http.get({ host: '127.0.0.1', port: server.adminPort, path: '/api/health', agent }, (response) => {
        sockets.add(request.socket);
        response.resume();
        response.on('end', () => resolve({ status: response.statusCode }));
      });
      request.setTimeout(scaled(POLL_LIMIT_MS), () => request.destroy(new Error('no answer')));
      request.on('error', (error) => resolve({ error: error.message }));
    });
    assert.equal(answer.status, 200, `poll ${n}: ${answer.error}`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  assert.equal(sockets.size, 1, 'the poller lost its kept-alive connection to the other user');
  await pollsAnswered(server, 3, 'fresh polls beside the other user');
  const before = other.last.closes;
  await waitFor(() => other.last.closes > before, { what: 'the other user to keep losing connections' });
});

test('the owner of a client connection is read from the system\'s table of TCP sockets', async (t) => {
  const folder = work.folder('tcp');
  const table = path.join(folder, 'tcp');
  const header = '  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n';
  const line = (local, remote, uid) => `   0: ${local} ${remote} 01 00000000:00000000 00:00000000 00000000 ${uid}        0 1234 1 0000000000000000 20 4 30 10 -1\n`;
  fs.writeFileSync(
    table,
    header +
      line('0100007F:0CB3', '0100007F:D431', 0) + // the server's end of the first connection
      line('0100007F:D431', '0100007F:0CB3', 65534) + // its client's end
      line('0200007F:D432', '0100007F:0CB3', 1000) + // a client from 127.0.0.2
      line('0100007F:D433', '0100007F:0CB4', 1001), // a client of another port
  );
  const socket = (remoteAddress, remotePort) => ({ remoteAddress, remotePort });
  const [first, second, third, unknown] = [socket('127.0.0.1', 0xd431), socket('127.0.0.2', 0xd432), socket('127.0.0.1', 0xd433), socket('::1', 5)];
  const owners = await clientOwners([first, second, third, unknown], 0x0cb3, table);
  assert.deepEqual([owners.get(first), owners.get(second), owners.has(third), owners.has(unknown)], [65534, 1000, false, false]);
  // Read in pieces of any size, a line cut between two pieces is found all the same.
  for (const chunkBytes of [1, 7, 100, 4096]) {
    const pieces = await clientOwners([first, second, third], 0x0cb3, table, { ...OWNER_LOOKUP, chunkBytes });
    assert.deepEqual([pieces.get(first), pieces.get(second), pieces.has(third)], [65534, 1000, false], `pieces of ${chunkBytes} bytes`);
  }
  // Past the bound nothing more is read: the client from 127.0.0.2 lies beyond it.
  const text = fs.readFileSync(table, 'latin1');
  const bounded = await clientOwners([first, second], 0x0cb3, table, { ...OWNER_LOOKUP, chunkBytes: 64, tableBytes: text.indexOf('0200007F:D432') });
  assert.deepEqual([bounded.get(first), bounded.has(second)], [65534, false]);

  if (process.platform !== 'linux') return;
  // A real connection of this process: its owner is this user.
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const accepted = new Promise((resolve) => server.once('connection', resolve));
  const client = net.connect({ port: server.address().port, host: '127.0.0.1' });
  t.after(() => client.destroy());
  const serverSide = await accepted;
  assert.equal((await clientOwners([serverSide], server.address().port)).get(serverSide), process.getuid());
});

test('a connection lives a bounded time and a bounded number of requests however it trickles them, and its requests are paced', async (t) => {
  const limits = { connections: 4, lifetimeMs: scaled(1500), requestsPerConnection: 6, burst: 2, perSecond: 4 };
  const server = http.createServer(serverOptions(), async (request, response) => {
    await admission.pace(request, response);
    response.end('ok');
  });
  const admission = new Admission(server, { port: 0, limits });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => {
    server.closeAllConnections();
    server.close();
  });
  const port = server.address().port;

  // Opens a connection that sends a request every intervalMs (or all at once) and tells when
  // each answer came and when the server closed it.
  const connection = (intervalMs, requests) =>
    new Promise((resolve) => {
      const socket = net.connect({ port, host: '127.0.0.1' });
      const begun = Date.now();
      const answers = [];
      let timer;
      const ask = () => socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
      socket.on('connect', () => {
        if (intervalMs === 0) for (let n = 0; n < requests; n++) ask();
        else {
          ask();
          timer = setInterval(ask, intervalMs);
        }
      });
      socket.on('data', (chunk) => {
        for (const _ of chunk.toString('latin1').matchAll(/HTTP\/1\.1 200/g)) answers.push(Date.now() - begun);
      });
      socket.on('error', () => {});
      socket.on('close', () => {
        clearInterval(timer);
        resolve({ answers, closedAfter: Date.now() - begun });
      });
      setTimeout(() => socket.destroy(), scaled(10000));
    });

  // A trickle well inside the kept-alive timeout: closed at its lifetime all the same (or at its
  // number of requests, whichever comes first), long before the test's own end.
  const trickled = await connection(300, Infinity);
  assert.ok(trickled.closedAfter < scaled(10000) - 100, `a trickling connection lived ${trickled.closedAfter} ms`);
  assert.ok(trickled.answers.length <= limits.requestsPerConnection, `${trickled.answers.length} answers on one connection`);

  // Six requests at once: two at once, the rest at four a second.
  const burst = await connection(0, 6);
  assert.equal(burst.answers.length, 6);
  assert.ok(burst.answers[5] - burst.answers[0] >= 900, `six requests answered within ${burst.answers[5] - burst.answers[0]} ms`);
  assert.ok(burst.closedAfter < scaled(10000) - 100, 'the connection outlived its requests');
});
