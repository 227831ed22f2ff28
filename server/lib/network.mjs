import os from 'node:os';

// The IPv4 addresses of this computer's non-internal interfaces, in the system's order, once each.
export function localIPv4Addresses(interfaces = os.networkInterfaces()) {
  const addresses = [];
  for (const entries of Object.values(interfaces)) {
    for (const entry of entries ?? []) {
      const ipv4 = entry.family === 'IPv4' || entry.family === 4;
      if (ipv4 && !entry.internal && !addresses.includes(entry.address)) addresses.push(entry.address);
    }
  }
  return addresses;
}

// Participant links. The application takes the first one as its template and puts each of its
// own network addresses in its place, so the first one always names a reachable address: the
// loopback address when the server listens on all networks or on this computer only.
export function participantLinks(host, port, interfaces) {
  const link = (address) => `http://${address}:${port}/`;
  if (host === '0.0.0.0') return [link('127.0.0.1'), ...localIPv4Addresses(interfaces).map(link)];
  return [link(host)];
}
