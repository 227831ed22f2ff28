// Shared tools of the runtime's tests: temporary data folders, free ports, launcher runs that
// read one combined output pipe to its end (as the application does), HTTP on 127.0.0.1, and the
// clean-up of every server a test started.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import http from 'node:http';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

// The runtime under test: the source folder, or the build folder's copy when ctest names it.
export const ROOT = path.resolve(process.env.VELKORA_SERVER_ROOT || path.join(here, '..'));
export const LAUNCHER = path.join(ROOT, 'launcher.mjs');
export const FAKE_KEYCHAIN = path.join(here, 'fixtures', 'fake-keychain.mjs');

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every deadline of the tests is multiplied by VELKORA_TEST_TIMEOUT_FACTOR on slow machines.
const factor = Math.min(Math.max(Number(process.env.VELKORA_TEST_TIMEOUT_FACTOR) || 1, 1), 100);
export const scaled = (ms) => Math.round(ms * factor);

// Polls until check() gives a truthy value and answers it; fails the test at the deadline.
export async function waitFor(check, { timeoutMs = 15000, intervalMs = 50, what = 'condition' } = {}) {
  timeoutMs = scaled(timeoutMs);
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await delay(intervalMs);
  }
}

// Ports are reserved across test processes, the app's C++ tests included: a port is held under
// the abstract Unix socket name "velkora-test-port-<port>" for as long as this process lives (the
// kernel frees the name when it ends), and is taken from outside the kernel's ephemeral range, so
// no bind to port 0 or outgoing connection elsewhere gets it between the choice and the bind.
const reservations = [];

function reservableRange() {
  let [first, last] = [32768, 60999];
  try {
    const found = fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
    if (found.length === 2 && found[0] <= found[1]) [first, last] = found;
  } catch {
    // not Linux: the usual range
  }
  // Below 20000 lie the well-known development ports; 1000 is room for every test at once.
  if (first - 20000 >= 1000) return [20000, first - 1];
  if (65535 - last >= 1000) return [last + 1, 65535];
  return null;
}

function listenOnce(server, options) {
  return new Promise((resolve) => {
    server.once('error', () => resolve(false));
    server.listen(options, () => resolve(true));
  });
}

async function reservePort(port) {
  const name = net.createServer();
  if (!(await listenOnce(name, { path: `\0velkora-test-port-${port}` }))) return false;
  // Free on every address, as the server binds it.
  const probe = net.createServer();
  const free = await listenOnce(probe, { port, host: '0.0.0.0' });
  if (free) await new Promise((resolve) => probe.close(resolve));
  if (!free) {
    await new Promise((resolve) => name.close(resolve));
    return false;
  }
  name.unref();
  reservations.push(name);
  return true;
}

// Distinct ports that nobody listens on, reserved for this process until it ends.
export async function freePorts(count) {
  const range = reservableRange();
  if (!range) throw new Error('no room for test ports outside the ephemeral range');
  const [first, last] = range;
  const size = last - first + 1;
  const start = Math.floor(Math.random() * size);
  const ports = [];
  for (let i = 0; i < size && ports.length < count; i++) {
    const port = first + ((start + i) % size);
    if (await reservePort(port)) ports.push(port);
  }
  if (ports.length < count) throw new Error('no free test ports');
  return ports;
}

export function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

export function writeJson(file, value) {
  fs.writeFileSync(file, JSON.stringify(value, null, 2));
}

// Writes a shell script that runs the given node script, for tools that are started directly.
export function writeNodeWrapper(file, script, env = {}) {
  const quote = (text) => `'${String(text).replaceAll("'", `'\\''`)}'`;
  const assignments = Object.entries(env)
    .map(([name, value]) => `${name}=${quote(value)} `)
    .join('');
  fs.writeFileSync(file, `#!/bin/sh\n${assignments}exec ${quote(process.execPath)} ${quote(script)} "$@"\n`, { mode: 0o755 });
  return file;
}

function commandLineOf(pid) {
  try {
    if (process.platform === 'linux') return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ');
    return execFileSync('ps', ['-o', 'command=', '-p', String(pid)], { encoding: 'utf8' });
  } catch {
    return '';
  }
}

// Whether the process runs and has not ended (an unreaped ended process counts as ended).
export function isRunning(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  if (process.platform !== 'linux') return true;
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !'ZX'.includes(stat.slice(stat.lastIndexOf(')') + 2).charAt(0));
  } catch {
    return false;
  }
}

// The pids of every server that ever logged in this data folder.
export function loggedServerPids(dataDir) {
  let log = '';
  try {
    log = fs.readFileSync(path.join(dataDir, 'server.log'), 'utf8');
  } catch {
    return [];
  }
  return [...new Set([...log.matchAll(/\[(\d+)\] starting/g)].map((match) => Number(match[1])))];
}

// One per test file: makes temporary folders and, at the end, kills whatever server still runs
// from any of them and removes them.
export class Workspace {
  constructor() {
    this.folders = [];
    this.pids = new Set();
    this.top = fs.mkdtempSync(path.join(os.tmpdir(), 'velkora-server-test-'));
    this.folders.push(this.top);
    // Unless a test says otherwise, servers use an empty stand-in keychain: every account reads
    // as "{}" (a shell script, cheaper to start than the full stand-in).
    this.emptyKeychain = path.join(this.top, 'empty-keychain');
    fs.writeFileSync(
      this.emptyKeychain,
      `#!/bin/sh\ncase "$1" in\n  read|delete) printf '{}\\n' ;;\n  *) echo 'Sleutelhanger opslaan mislukt (-25308).' >&2; exit 1 ;;\nesac\n`,
      { mode: 0o755 },
    );
  }

  folder(name = 'data') {
    const folder = fs.mkdtempSync(path.join(this.top, `${name}-`));
    return folder;
  }

  // Remembers a pid that must not outlive the tests.
  track(pid) {
    if (Number.isInteger(pid)) this.pids.add(pid);
  }

  // The pids of processes that run with a data folder inside this workspace (Linux only).
  serversInside() {
    if (process.platform !== 'linux') return [];
    const pids = [];
    for (const name of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const environment = fs.readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
        if (environment.some((entry) => entry.startsWith(`VELKORA_DATA_DIR=${this.top}`))) pids.push(Number(name));
      } catch {
        // gone, or not ours to read
      }
    }
    return pids;
  }

  async cleanup() {
    for (const folder of this.folders) {
      for (const entry of fs.readdirSync(folder, { recursive: true })) {
        const name = path.basename(String(entry));
        const dataDir = path.join(folder, path.dirname(String(entry)));
        if (name === 'server.log') for (const pid of loggedServerPids(dataDir)) this.track(pid);
        if (name === 'connection.json') {
          try {
            this.track(readJson(path.join(dataDir, name)).pid);
          } catch {
            // not a connection file of ours
          }
        }
      }
    }
    for (const pid of this.serversInside()) this.track(pid);
    for (const pid of this.pids) {
      if (isRunning(pid) && /server\.mjs|launcher\.mjs|velkora/.test(commandLineOf(pid))) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // gone meanwhile
        }
      }
    }
    for (const folder of this.folders) fs.rmSync(folder, { recursive: true, force: true });
  }

  // Runs the launcher with stdout and stderr on one pipe and reads that pipe to its end, then
  // waits for the launcher's exit. Fails when the output does not end within the time limit,
  // which is what happens when something the launcher left behind still holds the pipe.
  // descriptorLimit lowers the number of open files for the launcher and what it starts;
  // spawned(pid) is told the launcher's pid as soon as it runs; uid (for a test run as root)
  // runs it as that user.
  runLauncher(args, { dataDir, env = {}, root = ROOT, timeoutMs = 30000, descriptorLimit, spawned, uid } = {}) {
    timeoutMs = scaled(timeoutMs);
    const launcher = path.join(root, 'launcher.mjs');
    const lowered = descriptorLimit === undefined ? '' : `ulimit -n ${Number(descriptorLimit)} && `;
    const asUser = uid === undefined ? [] : ['setpriv', `--reuid=${uid}`, `--regid=${uid}`, '--clear-groups'];
    const [program, ...prefix] = [...asUser, '/bin/sh'];
    const child = spawn(program, [...prefix, '-c', `${lowered}exec "$0" "$@" 2>&1`, process.execPath, launcher, ...args], {
      cwd: root,
      env: { ...process.env, VELKORA_KEYCHAIN_TOOL: this.emptyKeychain, ...(dataDir ? { VELKORA_DATA_DIR: dataDir } : {}), ...env },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    this.track(child.pid);
    if (spawned) spawned(child.pid);
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    const ended = new Promise((resolve) => child.stdout.on('close', resolve));
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(code ?? signal)));
    let timer;
    const limit = new Promise((resolve) => {
      timer = setTimeout(() => resolve('timeout'), timeoutMs);
    });
    return Promise.race([Promise.all([ended, exited]), limit]).then((result) => {
      clearTimeout(timer);
      if (result === 'timeout') {
        child.kill('SIGKILL');
        child.stdout.destroy();
        assert.fail(`launcher ${args.join(' ')}: its output did not end within ${timeoutMs} ms`);
      }
      return { status: result[1], output: Buffer.concat(chunks).toString('utf8') };
    });
  }

  // A copy of the runtime whose server.mjs is replaced by a stand-in, to see how the launcher
  // deals with a server that misbehaves.
  runtimeWithServer(serverSource) {
    const root = this.folder('runtime-copy');
    fs.copyFileSync(path.join(ROOT, 'launcher.mjs'), path.join(root, 'launcher.mjs'));
    fs.cpSync(path.join(ROOT, 'lib'), path.join(root, 'lib'), { recursive: true });
    fs.writeFileSync(path.join(root, 'server.mjs'), serverSource);
    return root;
  }

  // A data folder with a server configuration on two free ports, started with --start-only.
  async startServer({ host = '127.0.0.1', dataDir = this.folder(), env = {}, before, descriptorLimit } = {}) {
    const [port, adminPort] = await freePorts(2);
    writeJson(path.join(dataDir, 'server-config.json'), { port, adminPort, host });
    if (before) before(dataDir);
    const run = await this.runLauncher(['--start-only'], { dataDir, env, descriptorLimit });
    for (const pid of loggedServerPids(dataDir)) this.track(pid);
    assert.equal(run.status, 0, `--start-only failed: ${run.output}`);
    const connection = readJson(path.join(dataDir, 'connection.json'));
    this.track(connection.pid);
    const key = new URL(connection.adminUrl).searchParams.get('key');
    return { dataDir, port, adminPort, host, connection, pid: connection.pid, key };
  }

  async stopServer(dataDir, env = {}) {
    const run = await this.runLauncher(['--stop'], { dataDir, env });
    assert.equal(run.status, 0, `--stop failed: ${run.output}`);
    return run;
  }
}

// One HTTP request, to 127.0.0.1 unless told otherwise, on a fresh connection.
export function request(port, pathName, { method = 'GET', headers = {}, body, host = '127.0.0.1' } = {}) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const req = http.request(
      { host, port, path: pathName, method, agent: false, headers: { ...(payload ? { 'Content-Length': payload.length } : {}), ...headers } },
      (res) => {
        const chunks = [];
        res.on('data', (chunk) => chunks.push(chunk));
        res.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8');
          let json;
          try {
            json = JSON.parse(text);
          } catch {
            json = undefined;
          }
          resolve({ status: res.statusCode, headers: res.headers, text, json });
        });
        res.on('error', reject);
      },
    );
    const limitMs = scaled(10000);
    req.setTimeout(limitMs, () => req.destroy(new Error(`no answer from port ${port} within ${limitMs} ms`)));
    req.on('error', reject);
    req.end(payload);
  });
}

export const health = (adminPort) => request(adminPort, '/api/health');

// Whether nothing accepts connections on the port any more.
export function portClosed(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host });
    socket.once('connect', () => {
      socket.destroy();
      resolve(false);
    });
    socket.once('error', () => resolve(true));
  });
}

// Watches the peak resident memory (VmHWM) of a process while it runs; stop() ends the watch
// and answers the last peak seen, in KiB (0 when none could be read).
export function watchPeakMemory(pid, intervalMs = 10) {
  let peak = 0;
  const look = () => {
    try {
      const match = /^VmHWM:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (match) peak = Math.max(peak, Number(match[1]));
    } catch {
      // ended
    }
  };
  look();
  const timer = setInterval(look, intervalMs);
  return {
    stop() {
      clearInterval(timer);
      return peak;
    },
  };
}

// Every file below the folder, as { path, text }.
export function allFiles(folder) {
  return fs
    .readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => {
      const file = path.join(entry.parentPath ?? entry.path, entry.name);
      return { path: file, text: fs.readFileSync(file, 'latin1') };
    });
}

// Whether the user `uid` can read `file` (every folder above it included): a checkout in a
// private folder keeps another user's test process away from the runtime and the fixtures.
export function readableBy(uid, file) {
  const run = spawnSync('setpriv', [`--reuid=${uid}`, `--regid=${uid}`, '--clear-groups', 'test', '-r', file], { stdio: 'ignore', timeout: 10000 });
  return run.status === 0;
}
