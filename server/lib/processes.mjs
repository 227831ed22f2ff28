import fs from 'node:fs';

// Whether the process exists and has not ended. An ended process that nobody has reaped yet (a
// zombie, possible when the server was orphaned) counts as ended.
export function isAlive(pid) {
  try {
    process.kill(pid, 0);
  } catch (error) {
    return error.code === 'EPERM';
  }
  if (process.platform === 'linux') {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const state = stat.slice(stat.lastIndexOf(')') + 2).charAt(0);
      if (state === 'Z' || state === 'X') return false;
    } catch {
      return false;
    }
  }
  return true;
}

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until the process has ended; answers false when it still lives after timeoutMs.
export async function waitForExit(pid, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  // A server ends within milliseconds of its signal as a rule: look often at first, then less.
  let pause = 5;
  while (isAlive(pid)) {
    if (Date.now() >= deadline) return false;
    await delay(pause);
    pause = Math.min(50, pause * 2);
  }
  return true;
}
