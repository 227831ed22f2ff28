import fs from 'node:fs';
import { execFileSync } from 'node:child_process';

// Whether the process exists and has not ended. An ended process that nobody has reaped yet (a
// zombie, possible when the server was orphaned) counts as ended.
export function isAlive(pid) {
  try {
    process.kill(pid, 0);
  } catch (error) {
    return error.code === 'EPERM';
  }
  if (process.platform === 'linux') {
    const stat = readProcessFile(`/proc/${pid}/stat`);
    if (stat === null) return false;
    const state = stat.slice(stat.lastIndexOf(')') + 2).charAt(0);
    if (state === 'Z' || state === 'X') return false;
  }
  return true;
}

// Whether the process belongs to the user this runs as (on Linux the owner of its /proc folder;
// elsewhere whether we may signal it).
export function ownedByUs(pid) {
  if (process.platform === 'linux') {
    try {
      return fs.statSync(`/proc/${pid}`).uid === process.getuid();
    } catch {
      return false;
    }
  }
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until done() holds, looking first after firstPauseMs and then at most every 50 ms;
// answers false when it still does not hold after timeoutMs.
async function waitUntil(done, timeoutMs, firstPauseMs) {
  const deadline = Date.now() + timeoutMs;
  let pause = firstPauseMs;
  while (!done()) {
    if (Date.now() >= deadline) return false;
    await delay(pause);
    pause = Math.min(50, pause * 2);
  }
  return true;
}

// Waits until the process has ended; answers false when it still lives after timeoutMs. A server
// ends within milliseconds of its signal as a rule: look often at first, then less.
export const waitForExit = (pid, timeoutMs) => waitUntil(() => !isAlive(pid), timeoutMs, 5);

const MAX_PROCESS_TEXT = 65536;

function readProcessFile(file) {
  let fd;
  try {
    fd = fs.openSync(file, 'r');
    const buffer = Buffer.alloc(MAX_PROCESS_TEXT);
    let length = 0;
    for (let read; length < buffer.length && (read = fs.readSync(fd, buffer, length, buffer.length - length, null)) > 0; ) length += read;
    return buffer.toString('utf8', 0, length);
  } catch {
    return null;
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

function ps(pid, field) {
  try {
    const text = execFileSync('ps', ['-o', `${field}=`, '-p', String(pid)], {
      encoding: 'utf8',
      timeout: 2000,
      maxBuffer: MAX_PROCESS_TEXT,
      stdio: ['ignore', 'pipe', 'ignore'],
    }).trim();
    return text === '' ? null : text;
  } catch {
    return null;
  }
}

// When the process started, as a text that only a process with the same pid started at the same
// moment shares (on Linux the clock ticks since boot); null when it cannot be told.
export function processStart(pid) {
  if (process.platform === 'linux') {
    const stat = readProcessFile(`/proc/${pid}/stat`);
    if (stat === null) return null;
    // The fields after the command name, which may itself hold spaces and parentheses; the
    // start time is the 22nd field of the line, the 20th after the name.
    const start = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
    return /^\d+$/.test(start ?? '') ? start : null;
  }
  return ps(pid, 'lstart');
}

// The command line of the process, its arguments separated by spaces; null when it cannot be read.
export function processCommand(pid) {
  if (process.platform === 'linux') {
    const text = readProcessFile(`/proc/${pid}/cmdline`);
    if (text === null || text === '') return null;
    return text.split('\0').filter((argument) => argument !== '').join(' ');
  }
  return ps(pid, 'command');
}

// Who holds the pid: its start and command line, or null when either cannot be told. Two
// identities of one pid differ when the process has ended and another one took its pid (or a
// process renamed itself).
export function processIdentity(pid) {
  const start = processStart(pid);
  const command = processCommand(pid);
  return start === null || command === null ? null : { start, command };
}

export const sameProcess = (a, b) => a !== null && b !== null && a.start === b.start && a.command === b.command;

// Whether a command line runs the development server.
export const runsServer = (command) => /(^|[\s/])server\.mjs(\s|$)/.test(command ?? '');

// Waits until the process with this identity is gone: ended, or its pid held by another
// process. Answers false when it is still there after timeoutMs.
export const waitUntilGone = (pid, identity, timeoutMs) =>
  waitUntil(() => !isAlive(pid) || !sameProcess(processIdentity(pid), identity), timeoutMs, 50);
