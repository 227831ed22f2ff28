import fs from 'node:fs';
import { ADMIN_LIMITS, OWNER_LOOKUP } from './admission.mjs';

// How many connections each listener keeps open, and for how long, so that a flood of
// connections can never use up the descriptors that the administration listener, the keychain
// tool and the data files need. A participant connection beyond the limit is closed as soon as it
// arrives; the administration listener lets the newcomer in and closes another (admission.mjs).

// Descriptors kept free for everything but participant connections: the process's own (standard
// streams, event loop, listeners, log), the administration connections, a keychain run and a
// file being written, and the administration connections that wait beyond its limit while their
// owners are looked up.
const RESERVED_DESCRIPTORS = 64 + OWNER_LOOKUP.slack;
export const ADMIN_MAX_CONNECTIONS = ADMIN_LIMITS.connections;
const PARTICIPANT_MIN_CONNECTIONS = 16;
const PARTICIPANT_MAX_CONNECTIONS = 4096;
// Where the limit cannot be read: what fits under the smallest usual default of 256.
const PARTICIPANT_CONNECTIONS_UNKNOWN_LIMIT = 128;

export const TIMEOUTS = Object.freeze({
  headersMs: 10000, // all request headers within
  requestMs: 30000, // the whole request within
  keepAliveMs: 5000, // an idle kept-alive connection after an answer
  idleMs: 30000, // any connection without traffic
  checkIntervalMs: 1000, // how often the first two are checked
});

// The process's soft limit on open files, or null where it cannot be read.
export function descriptorLimit(limitsFile = '/proc/self/limits') {
  let text;
  try {
    const fd = fs.openSync(limitsFile, 'r');
    try {
      const buffer = Buffer.alloc(8192);
      text = buffer.toString('latin1', 0, fs.readSync(fd, buffer, 0, buffer.length, 0));
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    return null;
  }
  const match = /^Max open files\s+(\d+|unlimited)\s/m.exec(text);
  if (!match) return null;
  return match[1] === 'unlimited' ? Infinity : Number(match[1]);
}

// The number of participant connections that fits in the descriptor limit.
export function participantConnections(limit = descriptorLimit()) {
  if (limit === null) return PARTICIPANT_CONNECTIONS_UNKNOWN_LIMIT;
  const room = limit - RESERVED_DESCRIPTORS - ADMIN_MAX_CONNECTIONS;
  return Math.max(PARTICIPANT_MIN_CONNECTIONS, Math.min(PARTICIPANT_MAX_CONNECTIONS, room));
}

// The options of http.createServer that bound how long a connection may take.
export const serverOptions = () => ({
  headersTimeout: TIMEOUTS.headersMs,
  requestTimeout: TIMEOUTS.requestMs,
  keepAliveTimeout: TIMEOUTS.keepAliveMs,
  connectionsCheckingInterval: TIMEOUTS.checkIntervalMs,
});

// Caps a server's connections (when a cap is given) and closes those that stay idle.
export function limitConnections(server, maxConnections) {
  if (maxConnections !== undefined) server.maxConnections = maxConnections;
  server.setTimeout(TIMEOUTS.idleMs); // with no 'timeout' listener, an idle socket is destroyed
  return server;
}
