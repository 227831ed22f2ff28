import crypto from 'node:crypto';
import { FILES, dataFile } from './locations.mjs';
import { readJsonObject, writeJsonAtomic } from './files.mjs';
import { MODES, parseCustomUrl } from './internet.mjs';
import { isCleanText } from './text.mjs';

// The server's own settings in the data folder: production.json holds the production's name,
// internet.json the chosen internet access (mode, custom address) and the keychain account under
// which the tunnel token is kept. The token itself never goes into a file.

export const DEFAULT_PRODUCTION_NAME = 'Velkora';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// A production name is 1 to 200 characters after trimming, without control characters.
export function cleanProductionName(value) {
  if (typeof value !== 'string') return null;
  const name = value.trim();
  if (name.length < 1 || name.length > 200 || !isCleanText(name)) return null;
  return name;
}

export function loadProduction(dataDir) {
  const file = dataFile(dataDir, FILES.production);
  const read = readJsonObject(file);
  const name = read.state === 'ok' ? cleanProductionName(read.value.name) : null;
  if (read.state === 'missing') writeJsonAtomic(file, { name: DEFAULT_PRODUCTION_NAME });
  return { name: name ?? DEFAULT_PRODUCTION_NAME };
}

export function saveProduction(dataDir, production) {
  writeJsonAtomic(dataFile(dataDir, FILES.production), { name: production.name });
}

// Loads the internet settings; gives the data folder its keychain account on first use.
export function loadInternetSettings(dataDir) {
  const read = readJsonObject(dataFile(dataDir, FILES.internet));
  const stored = read.state === 'ok' ? read.value : {};
  const settings = {
    mode: MODES.includes(stored.mode) ? stored.mode : 'local',
    customUrl: parseCustomUrl(stored.customUrl) ?? '',
    account: typeof stored.account === 'string' && UUID.test(stored.account) ? stored.account : crypto.randomUUID(),
  };
  if (settings.account !== stored.account) saveInternetSettings(dataDir, settings);
  return settings;
}

export function saveInternetSettings(dataDir, { mode, customUrl, account }) {
  writeJsonAtomic(dataFile(dataDir, FILES.internet), { mode, customUrl, account });
}
