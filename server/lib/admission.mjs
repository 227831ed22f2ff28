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

// How the owners of client connections are read from the system's socket table, whose size
// other users control: asynchronously, in pieces, one read at a time and with a pause between
// reads, up to a bound in bytes and in time. A connection whose owner is not found within the
// bound counts as another user's.
export const OWNER_LOOKUP = Object.freeze({
  tableBytes: 64 * 1024 * 1024, // of the table per read
  timeMs: 3000, // per read
  chunkBytes: 256 * 1024, // read at once
  restMs: 1000, // at most between two reads, which pause as long as the last one took
  slack: 64, // connections beyond the listener's limit while their owners are looked up
  askMs: 250, // the moment a newcomer is given to ask, while its owner is not known
});

const hexPort = (port) => port.toString(16).toUpperCase().padStart(4, '0');
// /proc/net/tcp writes an IPv4 address as its 32 bits in the machine's order: little-endian here.
const hexAddress = (address) =>
  address
    .split('.')
    .reverse()
    .map((part) => Number(part).toString(16).toUpperCase().padStart(2, '0'))
    .join('');

// Notes the owners of the lines of `text` (whole lines of the table) whose local address is one
// of `wanted` (its keys: "ADDRESS:PORT" in the table's form, 13 characters after the line's
// ": ") and whose remote port is the server's. Only those lines are split into fields, so a huge
// table costs one pass over its text.
function ownersInText(text, wanted, serverSuffix, owners) {
  for (let start = 0; start < text.length; ) {
    let end = text.indexOf('\n', start);
    if (end === -1) end = text.length;
    const colon = text.indexOf(': ', start);
    if (colon !== -1 && colon < end) {
      const key = text.slice(colon + 2, colon + 15);
      const socket = wanted.get(key);
      if (socket !== undefined && !owners.has(socket)) {
        // local, remote, state, queues, timer, retransmits, uid
        const fields = text.slice(colon + 2, end).split(/\s+/);
        if (fields[0] === key && fields[1]?.endsWith(serverSuffix) && /^\d+$/.test(fields[6] ?? '')) owners.set(socket, Number(fields[6]));
      }
    }
    start = end + 1;
  }
}

// The users that own the client ends of these connections to 127.0.0.1:serverPort, from the
// system's table of TCP sockets (Linux). Resolves to a Map from socket to uid; a socket that
// cannot be found within the bound is left out. The table is read asynchronously in pieces, and
// only until all are found.
export async function clientOwners(sockets, serverPort, table = TCP_TABLE, bounds = OWNER_LOOKUP) {
  const owners = new Map();
  const wanted = new Map();
  for (const socket of sockets) {
    if (typeof socket.remoteAddress !== 'string' || !/^\d+\.\d+\.\d+\.\d+$/.test(socket.remoteAddress) || !socket.remotePort) continue;
    wanted.set(`${hexAddress(socket.remoteAddress)}:${hexPort(socket.remotePort)}`, socket);
  }
  if (wanted.size === 0) return owners;
  const serverSuffix = `:${hexPort(serverPort)}`;
  const deadline = Date.now() + bounds.timeMs;
  let file;
  try {
    file = await fs.promises.open(table, fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK ?? 0));
    const chunk = Buffer.alloc(bounds.chunkBytes);
    let rest = '';
    let total = 0;
    while (owners.size < wanted.size && total < bounds.tableBytes && Date.now() < deadline) {
      const { bytesRead } = await file.read(chunk, 0, Math.min(chunk.length, bounds.tableBytes - total), null);
      if (bytesRead === 0) break;
      total += bytesRead;
      const text = rest + chunk.toString('latin1', 0, bytesRead);
      const last = text.lastIndexOf('\n');
      ownersInText(text.slice(0, last + 1), wanted, serverSuffix, owners);
      // The table's lines are short: a longer rest is no line of it.
      rest = text.length - last - 1 > 4096 ? '' : text.slice(last + 1);
    }
  } catch {
    // no table here: nobody is told apart
  } finally {
    await file?.close().catch(() => {});
  }
  return owners;
}

const NOT_LOOKED_UP = Symbol('owner not looked up yet');

// Watches a server's connections; pace() is awaited by its request handler before it answers.
export class Admission {
  constructor(server, { port, limits = ADMIN_LIMITS, ownUid = process.getuid?.() ?? null, owners = clientOwners, lookup = OWNER_LOOKUP } = {}) {
    this.server = server;
    this.port = port;
    this.limits = limits;
    this.ownUid = ownUid;
    this.owners = owners;
    this.lookup = lookup;
    this.connections = new Map();
    this.reading = null; // the one lookup of owners under way
    this.lastReadEnded = 0;
    this.lastReadMs = 0;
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
    if (this.connections.size > this.limits.connections) this.rebalance();
  }

  // Brings the listener back to its limit. Which user holds each connection is looked up once per
  // connection and only when it matters, without holding up the event loop: until the owners are
  // known the connections wait, up to the slack beyond the limit. Past it, one goes at once, the
  // connections whose owners are not known yet counting as one more user.
  rebalance() {
    while (this.connections.size > this.limits.connections) {
      const unknown = [...this.connections.values()].some((state) => state.uid === undefined);
      if (unknown && this.connections.size <= this.limits.connections + this.lookup.slack) return this.lookUpOwners();
      this.evictOne();
    }
  }

  lookUpOwners() {
    if (this.reading) return; // the next read starts when this one ends
    if (!this.port) {
      for (const state of this.connections.values()) if (state.uid === undefined) state.uid = null;
      this.rebalance();
      return;
    }
    this.reading = (async () => {
      const pause = this.lastReadEnded + Math.min(this.lastReadMs, this.lookup.restMs) - Date.now();
      if (pause > 0) await new Promise((resolve) => setTimeout(resolve, pause));
      const begun = Date.now();
      this.lastReadMs = 0;
      const unknown = [...this.connections].filter(([, state]) => state.uid === undefined).map(([socket]) => socket);
      let found = new Map();
      try {
        found = await this.owners(unknown, this.port);
      } catch {
        // nobody is told apart
      }
      for (const socket of unknown) {
        const state = this.connections.get(socket);
        if (state && state.uid === undefined) state.uid = found.get(socket) ?? null;
      }
      this.lastReadMs = Date.now() - begun;
    })().finally(() => {
      this.reading = null;
      this.lastReadEnded = Date.now();
      this.rebalance();
    });
  }

  evictOne() {
    const groups = new Map();
    for (const [socket, state] of this.connections) {
      // An owner that was not found is another user's; those not looked up yet are one more.
      const uid = state.uid === undefined ? NOT_LOOKED_UP : state.uid;
      if (!groups.has(uid)) groups.set(uid, []);
      groups.get(uid).push(socket);
    }
    // The user who holds the most; between equals, another user before this server's own.
    let heaviest = null;
    let group = null;
    for (const [uid, sockets] of groups) {
      if (group === null || sockets.length > group.length || (sockets.length === group.length && heaviest === this.ownUid && uid !== this.ownUid)) {
        heaviest = uid;
        group = sockets;
      }
    }
    const state = (socket) => this.connections.get(socket);
    const now = Date.now();
    const newestOf = (list) => (list.length === 0 ? null : list.reduce((a, b) => (state(b).acceptedAt >= state(a).acceptedAt ? b : a)));
    const newest = newestOf(group);
    const earliest = (list, key) => (list.length === 0 ? null : list.reduce((a, b) => (key(state(b)) < key(state(a)) ? b : a)));
    const others = group.filter((socket) => socket !== newest);
    if (heaviest === NOT_LOOKED_UP) {
      // Owners not known yet: one that has asked nothing in the moment given to a newcomer goes
      // (the one silent longest), else the latest of those kept alive (a poller that came long ago
      // stays until it is looked up), else the newcomer.
      const settled = others.filter((socket) => state(socket).active === 0 && now - state(socket).acceptedAt >= this.lookup.askMs);
      this.evict(earliest(settled.filter((socket) => state(socket).requests === 0), (s) => s.acceptedAt) ?? newestOf(settled) ?? newest);
      return;
    }
    const idle = others.filter((socket) => state(socket).active === 0);
    const victim =
      earliest(idle.filter((socket) => state(socket).requests > 0), (s) => s.acceptedAt) ?? // kept alive
      earliest(idle.filter((socket) => state(socket).requests === 0 && now - state(socket).acceptedAt >= this.limits.youngMs), (s) => s.acceptedAt) ?? // asks nothing
      earliest(others.filter((socket) => state(socket).active > 0 && now - state(socket).requestStartedAt >= this.limits.youngMs), (s) => s.requestStartedAt) ?? // runs long
      // Owners are looked up in batches, so several may go at once: a connection that was
      // answered before goes before the newest, whose first request is under way.
      earliest(others.filter((socket) => state(socket).requests > 1 && now - state(socket).acceptedAt >= this.limits.youngMs), (s) => s.acceptedAt) ??
      newest;
    this.evict(victim);
  }

  evict(socket) {
    this.connections.delete(socket);
    socket.destroy();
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
