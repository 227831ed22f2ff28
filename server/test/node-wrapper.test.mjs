// The installed runtime's bin/node (packaging/node): with other copies of it on PATH it never
// runs them, so a run ends soon with a handful of processes, all in the run's process group; and
// a PATH entry is never taken for a pattern.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Workspace, scaled } from './helpers.mjs';

const work = new Workspace();
after(() => work.cleanup());

const WRAPPER = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'packaging', 'node');
const REAL_NODE = fs.realpathSync(process.execPath);
const MAX_PROCESSES = 8;
const skip = process.platform === 'linux' ? false : 'follows the run\'s processes through /proc';

// The processes of a session: pid, process group.
function sessionProcesses(session) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'latin1');
    } catch {
      continue;
    }
    const [, , group, sessionId] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(sessionId) === session) found.push({ pid: Number(name), group: Number(group) });
  }
  return found;
}

function killSession(session) {
  for (let round = 0; round < 100; round++) {
    const left = sessionProcesses(session);
    if (left.length === 0) return;
    for (const { pid } of left) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone
      }
    }
  }
}

// Runs the wrapper in a session of its own with this PATH and watches every process of that
// session until it ends, or until the time or the number of processes goes beyond its bound (the
// session is killed then). Answers its output, status, the most processes seen at once, and
// whether any left the run's process group.
function runWrapper(wrapper, args, PATH) {
  return new Promise((resolve) => {
    const child = spawn(wrapper, args, { detached: true, env: { PATH, HOME: process.env.HOME ?? '/' }, stdio: ['ignore', 'pipe', 'pipe'] });
    const output = [];
    child.stdout.on('data', (chunk) => output.push(chunk));
    child.stderr.on('data', (chunk) => output.push(chunk));
    let most = 0;
    let strayGroups = new Set();
    let reason = null;
    const deadline = Date.now() + scaled(10000);
    const watch = setInterval(() => {
      const processes = sessionProcesses(child.pid);
      most = Math.max(most, processes.length);
      for (const { group } of processes) if (group !== child.pid) strayGroups.add(group);
      if (processes.length > 50) reason = `${processes.length} processes`;
      else if (Date.now() > deadline) reason = 'no end within its time';
      if (reason) {
        clearInterval(watch);
        killSession(child.pid);
      }
    }, 20);
    child.on('close', (status) => {
      clearInterval(watch);
      const left = sessionProcesses(child.pid);
      killSession(child.pid);
      resolve({ status, output: Buffer.concat(output).toString('utf8').trim(), most, strayGroups: [...strayGroups], reason, left: left.length });
    });
  });
}

function copyWrapper(folder) {
  fs.mkdirSync(folder, { recursive: true });
  fs.copyFileSync(WRAPPER, path.join(folder, 'node'));
  fs.chmodSync(path.join(folder, 'node'), 0o755);
  return path.join(folder, 'node');
}

test('copies of the wrapper on PATH never run each other: the real Node.js answers, soon, with few processes in one group', { skip }, async () => {
  const top = work.folder('trees');
  const first = copyWrapper(path.join(top, 'first', 'bin'));
  const second = copyWrapper(path.join(top, 'second', 'bin'));
  fs.mkdirSync(path.join(top, 'linked', 'bin'), { recursive: true });
  fs.symlinkSync(first, path.join(top, 'linked', 'bin', 'node'));
  const realFolder = path.dirname(REAL_NODE);
  const tools = '/usr/bin:/bin';
  const cases = [
    ['two copies, the real one later on PATH', first, [path.dirname(first), path.dirname(second), realFolder, tools]],
    ['each other first', second, [path.dirname(first), path.dirname(second), tools, realFolder]],
    ['a link to the first copy before it', first, [path.join(top, 'linked', 'bin'), path.dirname(second), path.dirname(first), realFolder, tools]],
    ['the same folders twice', first, [path.dirname(second), path.dirname(first), path.dirname(second), realFolder, tools]],
  ];
  for (const [name, wrapper, folders] of cases) {
    const run = await runWrapper(wrapper, ['-e', 'console.log(require("fs").realpathSync(process.execPath))'], folders.join(':'));
    assert.equal(run.reason, null, `${name}: ${run.reason}`);
    assert.deepEqual({ status: run.status, output: run.output }, { status: 0, output: REAL_NODE }, name);
    assert.ok(run.most <= MAX_PROCESSES, `${name}: ${run.most} processes at once`);
    assert.deepEqual(run.strayGroups, [], `${name}: processes left the run's process group`);
    assert.equal(run.left, 0, `${name}: processes outlived the run`);
  }
});

test('a PATH entry with a pattern in it is taken as it stands, never expanded', { skip }, async () => {
  const top = work.folder('patterns');
  const wrapper = copyWrapper(path.join(top, 'runtime', 'bin'));
  // What the pattern would match: a stand-in that says it is a new Node.js and notes each run.
  const matched = path.join(top, 'glob', 'match');
  fs.mkdirSync(matched, { recursive: true });
  const ran = path.join(top, 'stand-in-ran');
  fs.writeFileSync(path.join(matched, 'node'), `#!/bin/sh\necho ran >> '${ran}'\necho v99.0.0\n`, { mode: 0o755 });
  const run = await runWrapper(wrapper, ['-e', 'console.log(require("fs").realpathSync(process.execPath))'], [path.join(top, 'glob', '*'), path.join(top, 'glob', 'ma?ch'), path.dirname(REAL_NODE), '/usr/bin:/bin'].join(':'));
  assert.deepEqual({ status: run.status, output: run.output }, { status: 0, output: REAL_NODE });
  assert.ok(!fs.existsSync(ran), 'the wrapper ran a node that only a pattern named');
});

test('a shim on PATH that clears the wrapper\'s variable and runs the next node on PATH cannot make copies run each other', { skip }, async () => {
  const top = work.folder('shims');
  const wrapper = copyWrapper(path.join(top, 'runtime', 'bin'));
  const second = copyWrapper(path.join(top, 'other', 'bin'));
  // A version manager's shim: forgets the variable, then runs the first node on PATH after its
  // own folder.
  const shimFolder = path.join(top, 'shim', 'bin');
  fs.mkdirSync(shimFolder, { recursive: true });
  fs.writeFileSync(
    path.join(shimFolder, 'node'),
    `#!/bin/sh
unset VELKORA_NODE_WRAPPER_PROBE
here=$(dirname "$0")
after=""
IFS=:
for folder in $PATH; do
    if [ -n "$after" ] && [ -x "$folder/node" ]; then exec "$folder/node" "$@"; fi
    [ "$folder" = "$here" ] && after=yes
done
exit 127
`,
    { mode: 0o755 },
  );
  const message = 'Node.js 18 of nieuwer is niet gevonden; installeer Node.js om de server te starten.';
  const real = path.dirname(REAL_NODE);
  const tools = '/usr/bin:/bin';
  const cases = [
    // The shim leads back to the wrapper: no Node.js is found, and the run says so at once.
    ['the shim first, the wrapper after it', [shimFolder, path.dirname(wrapper), real, tools], { status: 1, output: message }],
    ['the shim first, another copy after it', [shimFolder, path.dirname(second), path.dirname(wrapper), real, tools], { status: 1, output: message }],
    // The shim leads on to the real Node.js: it is used.
    ['the wrapper first, the shim, then the real Node.js', [path.dirname(wrapper), shimFolder, real, tools], { status: 0, output: REAL_NODE }],
  ];
  for (const [name, folders, expected] of cases) {
    const run = await runWrapper(wrapper, ['-e', 'console.log(require("fs").realpathSync(process.execPath))'], folders.join(':'));
    assert.equal(run.reason, null, `${name}: ${run.reason}`);
    assert.deepEqual({ status: run.status, output: run.output }, expected, name);
    assert.ok(run.most <= MAX_PROCESSES, `${name}: ${run.most} processes at once`);
    assert.deepEqual(run.strayGroups, [], `${name}: processes left the run's process group`);
    assert.equal(run.left, 0, `${name}: processes outlived the run`);
  }
});
