import fs from 'node:fs';

// Who may hold the administration listener's few connections. No client and no user can take
// them all: when the listener is full a connection of the user who holds the most goes, the one
// kept alive longest since it was accepted, else one that has asked nothing for a while, else one
// whose request has run long; only when that user's connections are all new does the newest of
// them go (a newcomer of another user is let in). Each connection lives for a bounded time and a
// bounded number of requests, however it trickles them, and its requests are paced.

export const ADMIN_LIMITS = Object.freeze({
  connections: 16, // at once; one more is let in and one goes
  lifetimeMs: 60000, // a connection is closed after its first answer this long after it was accepted
  requestsPerConnection: 100, // then the connection is closed
  burst: 10, // requests one connection may make at once…
  perSecond: 5, // …and then at this pace; a faster one waits for its answers
  youngMs: 2000, // a connection this new, or a request this new, is given the time to be answered
});

const TCP_TABLE = '/proc/net/tcp';
const TCP_TABLE_MAX = 16 * 1024 * 1024;

const hexPort = (port) => port.toString(16).toUpperCase().padStart(4, '0');
// /proc/net/tcp writes an IPv4 address as its 32 bits in the machine's order: little-endian here.
const hexAddress = (address) =>
  address
    .split('.')
    .reverse()
    .map((part) => Number(part).toString(16).toUpperCase().padStart(2, '0'))
    .join('');

// The users that own the client ends of these connections to 127.0.0.1:serverPort, from the
// system's table of TCP sockets (Linux). Answers a Map from socket to uid; a socket that cannot
// be found is left out. The table is read in pieces, with a bound, and only until all are found.
export function clientOwners(sockets, serverPort, table = TCP_TABLE) {
  const owners = new Map();
  const wanted = new Map();
  for (const socket of sockets) {
    if (typeof socket.remoteAddress !== 'string' || !/^\d+\.\d+\.\d+\.\d+$/.test(socket.remoteAddress) || !socket.remotePort) continue;
    wanted.set(`${hexAddress(socket.remoteAddress)}:${hexPort(socket.remotePort)}`, socket);
  }
  if (wanted.size === 0) return owners;
  const server = `:${hexPort(serverPort)}`;
  let fd;
  try {
    fd = fs.openSync(table, 'r');
    const chunk = Buffer.alloc(65536);
    let rest = '';
    let total = 0;
    for (let read; owners.size < wanted.size && total < TCP_TABLE_MAX && (read = fs.readSync(fd, chunk, 0, chunk.length, null)) > 0; ) {
      total += read;
      const lines = (rest + chunk.toString('latin1', 0, read)).split('\n');
      rest = lines.pop();
      for (const line of lines) {
        const fields = line.trim().split(/\s+/);
        const socket = wanted.get(fields[1]);
        if (socket && fields[2]?.endsWith(server) && /^\d+$/.test(fields[7] ?? '')) owners.set(socket, Number(fields[7]));
      }
    }
  } catch {
    // no table here: nobody is told apart
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
  return owners;
}

// Watches a server's connections; pace() is awaited by its request handler before it answers.
export class Admission {
  constructor(server, { port, limits = ADMIN_LIMITS, ownUid = process.getuid?.() ?? null, owners = clientOwners } = {}) {
    this.server = server;
    this.port = port;
    this.limits = limits;
    this.ownUid = ownUid;
    this.owners = owners;
    this.connections = new Map();
    server.on('connection', (socket) => this.admit(socket));
  }

  admit(socket) {
    const now = Date.now();
    const state = { acceptedAt: now, active: 0, requests: 0, requestStartedAt: 0, tokens: this.limits.burst, refilledAt: now, expired: false, uid: undefined };
    this.connections.set(socket, state);
    // Past its lifetime a connection gets its next answer with "Connection: close". One that is
    // idle then is not cut off (a request could be on its way): the kept-alive timeout ends it.
    state.timer = setTimeout(() => (state.expired = true), this.limits.lifetimeMs);
    state.timer.unref();
    socket.once('close', () => {
      clearTimeout(state.timer);
      this.connections.delete(socket);
    });
    if (this.connections.size > this.limits.connections) this.evictFor(socket);
  }

  // Which user holds each connection, looked up once per connection and only when it matters.
  ownersKnown() {
    const unknown = [...this.connections].filter(([, state]) => state.uid === undefined).map(([socket]) => socket);
    if (unknown.length === 0) return;
    const found = this.port ? this.owners(unknown, this.port) : new Map();
    for (const socket of unknown) {
      const state = this.connections.get(socket);
      if (state) state.uid = found.get(socket) ?? null;
    }
  }

  evictFor(newcomer) {
    this.ownersKnown();
    const groups = new Map();
    for (const [socket, state] of this.connections) {
      if (!groups.has(state.uid)) groups.set(state.uid, []);
      groups.get(state.uid).push(socket);
    }
    // The user who holds the most; between equals, another user before this server's own.
    let heaviest = null;
    for (const [uid, sockets] of groups) {
      const current = heaviest === null ? null : groups.get(heaviest);
      if (current === null || sockets.length > current.length || (sockets.length === current.length && heaviest === this.ownUid && uid !== this.ownUid)) heaviest = uid;
    }
    const group = groups.get(heaviest);
    const state = (socket) => this.connections.get(socket);
    const now = Date.now();
    const earliest = (list, key) => (list.length === 0 ? null : list.reduce((a, b) => (key(state(b)) < key(state(a)) ? b : a)));
    const others = group.filter((socket) => socket !== newcomer);
    const idle = others.filter((socket) => state(socket).active === 0);
    const victim =
      earliest(idle.filter((socket) => state(socket).requests > 0), (s) => s.acceptedAt) ?? // kept alive
      earliest(idle.filter((socket) => state(socket).requests === 0 && now - state(socket).acceptedAt >= this.limits.youngMs), (s) => s.acceptedAt) ?? // asks nothing
      earliest(others.filter((socket) => state(socket).active > 0 && now - state(socket).requestStartedAt >= this.limits.youngMs), (s) => s.requestStartedAt) ?? // runs long
      group.reduce((a, b) => (state(b).acceptedAt >= state(a).acceptedAt ? b : a)); // the newest
    this.connections.delete(victim);
    victim.destroy();
  }

  // Counts the request against its connection's pace, and resolves when it may be answered.
  // A connection past its lifetime or at its last request is closed after this answer (Node's
  // own maxRequestsPerSocket answers 503 beyond its limit but keeps the connection open).
  async pace(request, response) {
    const socket = request.socket;
    const state = this.connections.get(socket);
    if (!state) return;
    state.active++;
    state.requestStartedAt = Date.now();
    response.once('close', () => state.active--);
    state.requests++;
    if (state.expired || state.requests >= this.limits.requestsPerConnection) response.setHeader('Connection', 'close');
    const now = Date.now();
    state.tokens = Math.min(this.limits.burst, state.tokens + ((now - state.refilledAt) / 1000) * this.limits.perSecond);
    state.refilledAt = now;
    state.tokens -= 1;
    if (state.tokens < 0) await new Promise((resolve) => setTimeout(resolve, (-state.tokens / this.limits.perSecond) * 1000));
  }
}
