// Another user fills the socket table (about a hundred thousand closed loopback connections in a
// network namespace of the test's own) and opens 50 connections a second to the administration
// port, more than it holds: the server looks up owners without holding up its event loop, so each
// fresh health request of this user is answered. (The times beside those without the flood are in
// bench/admission_flood.sh.)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { readableBy, scaled } from './helpers.mjs';

const SCENARIO = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'admission-flood-scenario.mjs');
const FLOOD = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'socket-table-flood.mjs');
const POLLS = 12;
// Far above a health answer's usual few milliseconds, far below the seconds of a saturated loop.
const SATURATED_MS = 1000;

function skipReason() {
  if (process.platform !== 'linux') return 'floods a network namespace of its own (Linux)';
  if (process.getuid?.() !== 0) return 'needs root for a network namespace and another user';
  if (spawnSync('unshare', ['--net', 'true'], { stdio: 'ignore', timeout: 10000 }).status !== 0) return 'no network namespace can be made here';
  return false;
}
const skip = skipReason();

// Runs the scenario in a new network namespace with its loopback up; answers its report.
function inPrivateNetwork(args) {
  return new Promise((resolve, reject) => {
    const child = spawn('unshare', ['--net', '--', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', process.execPath, SCENARIO, ...args], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const chunks = [];
    child.stdout.on('data', (chunk) => chunks.push(chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), scaled(200000));
    child.on('close', (status) => {
      clearTimeout(timer);
      try {
        resolve(JSON.parse(Buffer.concat(chunks).toString('utf8').trim().split('\n').at(-1)));
      } catch {
        reject(new Error(`the scenario ended with ${status} and no report`));
      }
    });
  });
}

test('under another user\'s flood of a large socket table, every fresh health request of this user is answered', { skip }, async (t) => {
  if (!readableBy(65534, FLOOD)) return t.skip('another user cannot read this checkout (a private folder above it)');
  const report = await inPrivateNetwork(['flood', String(POLLS), '100000']);
  assert.equal(report.error, undefined, report.error);
  // The flood was in place: a table of megabytes, and far more connections than the listener holds.
  assert.ok(report.table > 8_000_000, `a socket table of only ${report.table} bytes`);
  assert.ok(report.opened >= 150, `the flood opened only ${report.opened} connections`);
  assert.equal(report.polls.length, POLLS);
  report.polls.forEach((poll, n) => {
    assert.equal(poll.error, undefined, `request ${n}: ${poll.error}`);
    assert.ok(poll.ms < scaled(SATURATED_MS), `request ${n} took ${Math.round(poll.ms)} ms`);
  });
});
