import { spawn } from 'node:child_process';

// The secrets of the internet connection live in the system keychain, kept by the command-line
// tool velkora-keychain: "<tool> read|write|delete <account>", a JSON object on standard input for
// "write", the answer on standard output, exit 0 for success and 1 with one line on standard
// error for a failure. The record holds { "tunnelToken": "..." }.

const TOOL_TIMEOUT_MS = 15000;
const MAX_OUTPUT = 1 << 20;

function runTool(tool, command, account, input, timeoutMs) {
  return new Promise((resolve) => {
    let child;
    try {
      child = spawn(tool, [command, account], { stdio: ['pipe', 'pipe', 'pipe'] });
    } catch (error) {
      resolve({ ok: false, reason: error.code || 'spawn failed' });
      return;
    }
    const out = [];
    const err = [];
    let size = 0;
    let settled = false;
    const finish = (result) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(result);
    };
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      finish({ ok: false, reason: 'timed out' });
    }, timeoutMs);
    const collect = (list) => (chunk) => {
      size += chunk.length;
      if (size <= MAX_OUTPUT) list.push(chunk);
    };
    child.stdout.on('data', collect(out));
    child.stderr.on('data', collect(err));
    child.on('error', (error) => finish({ ok: false, reason: error.code || 'failed to start' }));
    child.on('close', (code, signal) => {
      const stdout = Buffer.concat(out).toString('utf8');
      const stderr = Buffer.concat(err).toString('utf8').trim().split('\n')[0] || '';
      if (code === 0) finish({ ok: true, stdout });
      else finish({ ok: false, reason: stderr || (signal ? `signal ${signal}` : `exit ${code}`) });
    });
    child.stdin.on('error', () => {}); // a tool that exits without reading its input
    child.stdin.end(input ?? '');
  });
}

export class Keychain {
  constructor(tool, log, timeoutMs = TOOL_TIMEOUT_MS) {
    this.tool = tool;
    this.log = log;
    this.timeoutMs = timeoutMs;
  }

  // Whether a non-empty tunnel token is stored for the account; null when the keychain could not
  // be asked.
  async hasTunnelToken(account, timeoutMs = this.timeoutMs) {
    const result = await runTool(this.tool, 'read', account, '', timeoutMs);
    if (!result.ok) {
      this.log(`keychain read failed: ${result.reason}`);
      return null;
    }
    try {
      const record = JSON.parse(result.stdout);
      return record !== null && typeof record === 'object' && typeof record.tunnelToken === 'string' && record.tunnelToken !== '';
    } catch {
      this.log('keychain read gave no JSON object');
      return null;
    }
  }

  // Stores the tunnel token for the account; answers whether the tool reported success.
  async storeTunnelToken(account, token) {
    const result = await runTool(this.tool, 'write', account, JSON.stringify({ tunnelToken: token }), this.timeoutMs);
    if (!result.ok) this.log(`keychain write failed: ${result.reason}`);
    return result.ok;
  }
}
