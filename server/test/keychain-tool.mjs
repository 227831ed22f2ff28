// Chooses the keychain tool for the token tests.
//
// The real velkora-keychain is used when VELKORA_KEYCHAIN_TOOL names an existing file and that
// tool works on this machine: a "read" of a fresh account answers "{}\n" with exit status 0.
// Otherwise (no tool built, or no secret store to talk to) the tests use the stand-in
// fixtures/fake-keychain.mjs, which has the same command line. Either way the choice is reported
// as a test diagnostic.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { spawn } from 'node:child_process';
import { FAKE_KEYCHAIN, writeNodeWrapper } from './helpers.mjs';

export function runTool(tool, args, input = '', timeoutMs = 10000) {
  return new Promise((resolve) => {
    let child;
    try {
      child = spawn(tool, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    } catch (error) {
      resolve({ status: null, stdout: '', stderr: String(error) });
      return;
    }
    const out = [];
    const err = [];
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.stdout.on('data', (chunk) => out.push(chunk));
    child.stderr.on('data', (chunk) => err.push(chunk));
    child.on('error', (error) => {
      clearTimeout(timer);
      resolve({ status: null, stdout: '', stderr: String(error) });
    });
    child.on('close', (status) => {
      clearTimeout(timer);
      resolve({ status, stdout: Buffer.concat(out).toString('utf8'), stderr: Buffer.concat(err).toString('utf8') });
    });
    child.stdin.on('error', () => {});
    child.stdin.end(input);
  });
}

async function realToolWorks(tool) {
  try {
    fs.accessSync(tool, fs.constants.X_OK);
  } catch {
    return false;
  }
  const probe = await runTool(tool, ['read', crypto.randomUUID()]);
  return probe.status === 0 && probe.stdout === '{}\n';
}

// Answers { kind: 'real' | 'fake', tool, read(account), forget(account) }.
export async function chooseKeychainTool(folder) {
  const candidate = process.env.VELKORA_KEYCHAIN_TOOL;
  if (candidate && (await realToolWorks(candidate))) {
    return {
      kind: 'real',
      tool: candidate,
      read: (account) => runTool(candidate, ['read', account]),
      forget: (account) => runTool(candidate, ['delete', account]),
    };
  }
  const tool = writeNodeWrapper(path.join(folder, 'keychain-for-tokens'), FAKE_KEYCHAIN, { FAKE_KEYCHAIN_DIR: path.join(folder, 'token-store') });
  return {
    kind: 'fake',
    tool,
    read: (account) => runTool(tool, ['read', account]),
    forget: (account) => runTool(tool, ['delete', account]),
  };
}

// A tool that refuses every command the way the real one does when the keychain is unavailable.
export function failingKeychainTool(folder) {
  const tool = path.join(folder, 'keychain-unavailable');
  fs.writeFileSync(tool, "#!/bin/sh\necho 'Sleutelhanger niet beschikbaar (-25308).' >&2\nexit 1\n", { mode: 0o755 });
  return tool;
}
