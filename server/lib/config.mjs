import net from 'node:net';
import { readJsonObject } from './files.mjs';

export const DEFAULTS = Object.freeze({ port: 3210, adminPort: 3211, host: '0.0.0.0' });

const isPort = (value) => Number.isInteger(value) && value >= 1 && value <= 65535;

// Checks a set of network settings: two different whole-number ports in 1..65535 and an IPv4
// address in dotted-decimal form.
export function usableSettings({ port, adminPort, host }) {
  return isPort(port) && isPort(adminPort) && port !== adminPort && typeof host === 'string' && net.isIPv4(host);
}

// Reads server-config.json. A missing file or a missing member takes the default; a member of the
// wrong kind, equal ports, or a file that is not a JSON object makes the settings unusable.
// Answers the settings, or null when they are unusable.
export function readServerConfig(file) {
  const read = readJsonObject(file);
  if (read.state === 'missing') return { ...DEFAULTS };
  if (read.state !== 'ok') return null;
  const settings = { ...DEFAULTS };
  for (const key of Object.keys(DEFAULTS)) {
    if (read.value[key] !== undefined) settings[key] = read.value[key];
  }
  return usableSettings(settings) ? settings : null;
}
