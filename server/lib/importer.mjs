import fs from 'node:fs';
import path from 'node:path';
import { FILES, BACKUP_PREFIX } from './locations.mjs';

// A folder holds Velkora data when it has at least one of the server's own data files or the
// application's server configuration in it.
export const DATA_MARKERS = Object.freeze([FILES.production, FILES.internet, FILES.config]);

// Files that belong to one running server and never travel with the data.
const NOT_IMPORTED = new Set([FILES.connection, FILES.log]);

const isTemporary = (name) => name.startsWith('.') && name.endsWith('.tmp');
const isBackup = (name) => name.startsWith(BACKUP_PREFIX);

function entryKind(file) {
  let stat;
  try {
    stat = fs.lstatSync(file);
  } catch {
    return null;
  }
  if (stat.isSymbolicLink()) return 'link';
  return stat.isFile() ? 'file' : null;
}

// A folder holds Velkora data when a marker is there as a regular file, or as a link (which the
// import then refuses: see linkedMarkers).
export function hasVelkoraData(folder) {
  return DATA_MARKERS.some((name) => entryKind(path.join(folder, name)) !== null);
}

// The markers of a data folder that are symbolic links. Such a folder is not imported: its data
// lies elsewhere, and a link to, say, a settings file would have the next save overwrite a file
// outside the data folder.
export function linkedMarkers(folder) {
  return DATA_MARKERS.filter((name) => entryKind(path.join(folder, name)) === 'link');
}

// The data folder inside a chosen folder: the folder itself, or, when the user chose the folder
// of a previous development installation, its "runtime" folder. Null when neither holds data.
export function findDataFolder(folder) {
  if (hasVelkoraData(folder)) return folder;
  const runtime = path.join(folder, 'runtime');
  return hasVelkoraData(runtime) ? runtime : null;
}

const two = (n) => String(n).padStart(2, '0');

export function backupName(date) {
  return `${BACKUP_PREFIX}${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T${two(date.getHours())}-${two(date.getMinutes())}-${two(date.getSeconds())}`;
}

function realPath(file) {
  try {
    return fs.realpathSync(file);
  } catch {
    return path.resolve(file);
  }
}

// Copies a regular file or a folder over whatever lies at the target. Anything else (a symbolic
// link, a FIFO, a device) is left out, and so is any folder whose real path is in `avoid`, so a
// folder is never copied into itself. What lies at the target is replaced, never followed.
function copyEntry(source, target, avoid) {
  const stat = fs.lstatSync(source);
  if (stat.isDirectory()) {
    if (avoid.has(realPath(source))) return;
    const existing = fs.lstatSync(target, { throwIfNoEntry: false });
    if (existing && !existing.isDirectory()) fs.rmSync(target, { force: true });
    fs.mkdirSync(target, { recursive: true });
    for (const name of fs.readdirSync(source)) copyEntry(path.join(source, name), path.join(target, name), avoid);
  } else if (stat.isFile()) {
    const existing = fs.lstatSync(target, { throwIfNoEntry: false });
    if (existing && !existing.isFile()) fs.rmSync(target, { recursive: true, force: true });
    fs.copyFileSync(source, target);
    fs.chmodSync(target, stat.mode & 0o777);
  }
}

// Copies the data folder's contents, all earlier backups left out, into a new backup folder
// inside it. Answers the backup's path, or null when there was nothing to keep.
export function backUp(dataDir, now = new Date()) {
  const names = fs.readdirSync(dataDir).filter((name) => !isBackup(name) && !isTemporary(name));
  if (names.length === 0) return null;
  const base = backupName(now);
  let backup;
  for (let n = 1; ; n++) {
    backup = path.join(dataDir, n === 1 ? base : `${base}-${n}`);
    try {
      fs.mkdirSync(backup); // fails when the name is taken: an existing backup is never reused
      break;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
  }
  const avoid = new Set([realPath(backup)]);
  for (const name of names) copyEntry(path.join(dataDir, name), path.join(backup, name), avoid);
  return backup;
}

// Copies the previous installation's data into the data folder. Its connection file, its log,
// its backups and stray temporary files stay behind.
export function copyIn(sourceDir, dataDir) {
  const avoid = new Set([realPath(dataDir)]);
  for (const name of fs.readdirSync(sourceDir)) {
    if (NOT_IMPORTED.has(name) || isBackup(name) || isTemporary(name)) continue;
    copyEntry(path.join(sourceDir, name), path.join(dataDir, name), avoid);
  }
}

export function sameFolder(a, b) {
  return realPath(a) === realPath(b);
}
