import http from 'node:http';
import { readJsonObject } from './files.mjs';

// GET /api/health on 127.0.0.1:port. Answers the parsed JSON object of a 200 answer, or null.
export function fetchHealth(port, timeoutMs = 1500) {
  return new Promise((resolve) => {
    let settled = false;
    const finish = (value) => {
      if (!settled) {
        settled = true;
        clearTimeout(timer);
        resolve(value);
      }
    };
    const request = http.get({ host: '127.0.0.1', port, path: '/api/health', agent: false, headers: { Connection: 'close' } }, (response) => {
      const chunks = [];
      let size = 0;
      response.on('data', (chunk) => {
        size += chunk.length;
        if (size > 65536) request.destroy();
        else chunks.push(chunk);
      });
      response.on('end', () => {
        if (response.statusCode !== 200) return finish(null);
        try {
          const value = JSON.parse(Buffer.concat(chunks).toString('utf8'));
          finish(value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null);
        } catch {
          finish(null);
        }
      });
      response.on('error', () => finish(null));
    });
    request.on('error', () => finish(null));
    const timer = setTimeout(() => {
      request.destroy();
      finish(null);
    }, timeoutMs);
  });
}

function isPort(value) {
  return Number.isInteger(value) && value >= 1 && value <= 65535;
}

// Reads a connection file (through the bounded regular-file reader). Answers the file's state (as
// readJsonObject gives it), its object when there is one, and the server it names, { adminPort,
// pid }, when both members are usable, else null.
export function readConnection(connectionFile) {
  const read = readJsonObject(connectionFile);
  if (read.state !== 'ok') return { state: read.state, connection: null, target: null };
  const connection = read.value;
  const usable = isPort(connection.adminPort) && Number.isInteger(connection.pid) && connection.pid > 0;
  return { state: 'ok', connection, target: usable ? { adminPort: connection.adminPort, pid: connection.pid } : null };
}

// Reads a connection file and asks the server it names for its health. Answers the file's state,
// the connection object when there is one, and running: true only when the health answer repeats
// the file's pid, that is when that very server answered.
export async function namedServer(connectionFile) {
  const { state, connection, target } = readConnection(connectionFile);
  if (target === null) return { state, connection, running: false };
  const health = await fetchHealth(target.adminPort);
  return { state, connection, running: health !== null && health.pid === target.pid };
}
