import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The folder that holds launcher.mjs, server.mjs and lib/: the resource root.
export const RUNTIME_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export const FILES = Object.freeze({
  config: 'server-config.json',
  connection: 'connection.json',
  log: 'server.log',
  production: 'production.json',
  internet: 'internet.json',
});

// Backups made by an import are folders named backup-<local date and time>.
export const BACKUP_PREFIX = 'backup-';

// VELKORA_DATA_DIR names the data folder; without it the folder "runtime" beside the launcher.
export function dataDirectory(env = process.env) {
  const value = env.VELKORA_DATA_DIR;
  return path.resolve(value ? value : path.join(RUNTIME_ROOT, 'runtime'));
}

export function dataFile(dataDir, name) {
  return path.join(dataDir, name);
}

// The keychain tool: VELKORA_KEYCHAIN_TOOL, else velkora-keychain beside the launcher.
export function keychainTool(env = process.env) {
  return env.VELKORA_KEYCHAIN_TOOL ? path.resolve(env.VELKORA_KEYCHAIN_TOOL) : path.join(RUNTIME_ROOT, 'velkora-keychain');
}

export const SERVER_ENTRY = path.join(RUNTIME_ROOT, 'server.mjs');
