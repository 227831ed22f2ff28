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

// What an import copies at most: the README states these limits. `depth` counts the folders
// nested in the chosen folder (its own sub-folders are at depth 1).
export const IMPORT_LIMITS = Object.freeze({ fileBytes: 1_000_000_000, totalBytes: 4_000_000_000, depth: 64 });

// An import that goes beyond IMPORT_LIMITS; `which` is 'file' or 'total'.
export class ImportTooLarge extends Error {
  constructor(which) {
    super(`import beyond its ${which} limit`);
    this.which = which;
  }
}

// A folder nested deeper than IMPORT_LIMITS allows.
export class ImportTooDeep extends Error {
  constructor() {
    super('import beyond its depth limit');
    this.code = 'ETOODEEP';
  }
}

// An import that failed at a stage: 'backup' (keeping the current data) or 'copy' (the chosen
// folder, or the swap). The data folder is as it was.
export class ImportFailed extends Error {
  constructor(stage, cause) {
    super(`import failed at its ${stage}: ${cause?.code ?? cause?.message}`);
    this.stage = stage;
    this.cause = cause;
  }
}

const { O_RDONLY, O_WRONLY, O_CREAT, O_EXCL, O_NOFOLLOW = 0, O_NONBLOCK = 0, O_DIRECTORY = 0 } = fs.constants;
// On Linux a folder's entries are opened through its open descriptor (/proc/self/fd/N/name), so
// that a folder swapped for a link after the check cannot lead the copy elsewhere.
const byDescriptor = process.platform === 'linux' && fs.existsSync('/proc/self/fd');
const CHUNK = 1024 * 1024;
const ZEROS = Buffer.alloc(CHUNK);
const identity = (stat) => `${stat.dev}:${stat.ino}`;
// Entries that vanished, or turned into something other than what was seen: left out, as links
// and special files are.
const NOT_THERE = new Set(['ENOENT', 'ELOOP', 'ENOTDIR', 'ENXIO', 'EMLINK']);

function writeAll(fd, buffer, length, position) {
  for (let done = 0; done < length; ) done += fs.writeSync(fd, buffer, done, length - done, position + done);
}

// Copies the regular file at `source` to `target` (nothing there yet), from the descriptor that
// was checked: opened without following a link and without blocking, and a regular file by its
// own fstat. Runs of zeros stay holes in the copy. The copy is private while it is written and
// then gets the source's permission bits, never more. `budget` (or null) counts what an import
// takes in.
function copyFile(source, target, budget) {
  let fd;
  try {
    fd = fs.openSync(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  } catch (error) {
    if (NOT_THERE.has(error.code)) return;
    throw error;
  }
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isFile()) return;
    if (budget) budget.file(stat.size);
    const out = fs.openSync(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0o600);
    try {
      const chunk = Buffer.allocUnsafe(CHUNK);
      // A file with no data blocks at all is one hole: nothing to read.
      let position = stat.size > 0 && stat.blocks === 0 ? stat.size : 0;
      for (;;) {
        const read = fs.readSync(fd, chunk, 0, CHUNK, position);
        if (read === 0) break;
        if (budget) budget.grow(position, read);
        if (!chunk.subarray(0, read).equals(ZEROS.subarray(0, read))) writeAll(out, chunk, read, position);
        position += read;
      }
      fs.ftruncateSync(out, position);
      fs.fdatasyncSync(out);
      fs.fchmodSync(out, stat.mode & 0o777);
    } finally {
      fs.closeSync(out);
    }
  } finally {
    fs.closeSync(fd);
  }
}

// Opens the folder at `source` for a walk without following a link: its descriptor, its stat and
// the path through which its entries are reached; null when it is not a folder (any more).
function openFolder(source) {
  let fd;
  try {
    fd = fs.openSync(source, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
  } catch (error) {
    if (NOT_THERE.has(error.code)) return null;
    throw error;
  }
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isDirectory()) {
      fs.closeSync(fd);
      return null;
    }
    return { fd, stat, path: byDescriptor ? `/proc/self/fd/${fd}` : source };
  } catch (error) {
    fs.closeSync(fd);
    throw error;
  }
}

// Copies the folder at `source` into `target` (made when missing), entry by entry: regular files
// and folders only; links, FIFOs, devices and sockets are left out, and so is any folder in
// `avoid` (identities: device and inode), so a folder is never copied into itself. What lies at a
// target is replaced, never followed. `only(name)` picks the folder's own entries. The walk keeps
// its folders in a list of its own (one open descriptor per level), so no depth of folders can
// exhaust the call stack; a folder nested deeper than `depth` throws ImportTooDeep.
function copyFolder(source, target, { avoid, budget, only = () => true, depth = Infinity }) {
  const levels = [];
  const enter = (from, to, pick) => {
    const folder = openFolder(from);
    if (folder === null) return;
    try {
      if (avoid.has(identity(folder.stat))) {
        fs.closeSync(folder.fd);
        return;
      }
      const existing = fs.lstatSync(to, { throwIfNoEntry: false });
      if (existing && !existing.isDirectory()) fs.rmSync(to, { force: true });
      if (!existing || !existing.isDirectory()) fs.mkdirSync(to, { mode: 0o700 });
      levels.push({ ...folder, target: to, names: fs.readdirSync(folder.path), next: 0, pick });
    } catch (error) {
      fs.closeSync(folder.fd);
      throw error;
    }
  };
  try {
    enter(source, target, only);
    while (levels.length > 0) {
      const level = levels.at(-1);
      if (level.next === level.names.length) {
        // Never wider than the source's folder; the owner keeps what it needs to manage the copy.
        levels.pop();
        fs.closeSync(level.fd);
        fs.chmodSync(level.target, (level.stat.mode & 0o777) | 0o700);
        continue;
      }
      const name = level.names[level.next++];
      if (!level.pick(name)) continue;
      const from = path.join(level.path, name);
      const to = path.join(level.target, name);
      let entry;
      try {
        entry = fs.lstatSync(from);
      } catch (error) {
        if (NOT_THERE.has(error.code)) continue;
        throw error;
      }
      if (entry.isDirectory()) {
        if (levels.length > depth) throw new ImportTooDeep();
        enter(from, to, () => true);
      } else if (entry.isFile()) {
        const there = fs.lstatSync(to, { throwIfNoEntry: false });
        if (there?.isDirectory()) removeTree(to);
        else if (there) fs.rmSync(to, { force: true });
        copyFile(from, to, budget);
      }
    }
  } finally {
    for (const level of levels) fs.closeSync(level.fd);
  }
}

// Removes the folder at `folder` and everything in it, without following a link, with a walk
// that keeps its place in lists of names rather than on the call stack, and holds one descriptor
// at a time. On Linux each folder is reached through its descriptor and the walk climbs back
// through "..", so no depth makes a path too long or uses up the descriptors, and a folder on the
// way swapped for a link (in a folder others may write to) cannot lead the removal elsewhere.
export function removeTree(folder) {
  let current = openFolder(folder);
  if (current === null) {
    fs.rmSync(folder, { force: true });
    return;
  }
  const here = () => current.path;
  // Each folder's entries with their kinds as the folder lists them (no look-up per entry where the
  // file system says the kind).
  const list = () => fs.readdirSync(here(), { withFileTypes: true });
  const levels = [{ entries: list(), next: 0, name: null }];
  try {
    while (levels.length > 0) {
      const level = levels.at(-1);
      if (level.next < level.entries.length) {
        const dirent = level.entries[level.next++];
        const entry = path.join(here(), dirent.name);
        const known = dirent.isDirectory() || dirent.isFile() || dirent.isSymbolicLink() || dirent.isFIFO() || dirent.isSocket() || dirent.isCharacterDevice() || dirent.isBlockDevice();
        const isFolder = known ? dirent.isDirectory() : fs.lstatSync(entry, { throwIfNoEntry: false })?.isDirectory();
        if (!isFolder) {
          try {
            fs.unlinkSync(entry);
          } catch (error) {
            if (error.code !== 'ENOENT') throw error;
          }
          continue;
        }
        const opened = openFolder(entry);
        if (opened === null) {
          fs.rmSync(entry, { force: true }); // no folder any more
          continue;
        }
        fs.closeSync(current.fd);
        current = opened;
        levels.push({ entries: list(), next: 0, name: dirent.name });
        continue;
      }
      levels.pop();
      if (levels.length === 0) break;
      // Emptied: up to its parent, which removes it.
      const parent = openFolder(`${current.path}/..`);
      if (parent === null) throw Object.assign(new Error('a folder being removed lost its parent'), { code: 'ENOENT' });
      fs.closeSync(current.fd);
      current = parent;
      fs.rmdirSync(path.join(here(), level.name));
    }
  } finally {
    fs.closeSync(current.fd);
  }
  fs.rmdirSync(folder);
}

// What the chosen folder holds, measured before anything is read or copied: the walk (its own
// list of folders, like the copy's) throws ImportTooDeep for a folder nested deeper than the
// limit and ImportTooLarge for a file, or all files together, beyond the size limits, from the
// sizes the files say they have.
function surveyImport(source, only, limits) {
  let total = 0;
  const pending = [{ folder: source, level: 0, pick: only }];
  while (pending.length > 0) {
    const { folder, level, pick } = pending.pop();
    let names;
    try {
      names = fs.readdirSync(folder);
    } catch (error) {
      if (NOT_THERE.has(error.code)) continue;
      throw error;
    }
    for (const name of names) {
      if (!pick(name)) continue;
      const entry = path.join(folder, name);
      const stat = fs.lstatSync(entry, { throwIfNoEntry: false });
      if (stat?.isDirectory()) {
        if (level + 1 > limits.depth) throw new ImportTooDeep();
        pending.push({ folder: entry, level: level + 1, pick: () => true });
      } else if (stat?.isFile()) {
        if (stat.size > limits.fileBytes) throw new ImportTooLarge('file');
        total += stat.size;
        if (total > limits.totalBytes) throw new ImportTooLarge('total');
      }
    }
  }
}

// Counts what an import takes in against IMPORT_LIMITS.
function importBudget(limits) {
  let total = 0;
  return {
    file(size) {
      if (size > limits.fileBytes) throw new ImportTooLarge('file');
      if (total + size > limits.totalBytes) throw new ImportTooLarge('total');
    },
    grow(position, read) {
      if (position + read > limits.fileBytes) throw new ImportTooLarge('file');
      total += read;
      if (total > limits.totalBytes) throw new ImportTooLarge('total');
    },
  };
}

// Folders beside the data folder that an import uses: the new data while it is made, and the
// previous data folder for the moment of the swap.
const stagingPrefix = (dataDir) => `.${path.basename(dataDir)}.import-`;
const parkingPrefix = (dataDir) => `.${path.basename(dataDir)}.previous-`;

// The folders beside the data folder that an import of this user made: the name made of the
// prefix and six letters or digits, a folder (not a link) of this user; for the private new data
// folder also its mode 0700.
function ownFoldersBeside(dataDir, prefix, { privateOnly = false } = {}) {
  const parent = path.dirname(dataDir);
  const uid = typeof process.getuid === 'function' ? process.getuid() : null;
  return fs
    .readdirSync(parent)
    .filter((name) => name.startsWith(prefix) && /^[A-Za-z0-9]{6}$/.test(name.slice(prefix.length)))
    .map((name) => path.join(parent, name))
    .filter((folder) => {
      const stat = fs.lstatSync(folder, { throwIfNoEntry: false });
      return stat?.isDirectory() && (uid === null || stat.uid === uid) && (!privateOnly || (stat.mode & 0o777) === 0o700);
    });
}

// After the swap: the entries of the previous data folder that the new one does not hold (earlier
// backups, links and other special files, stray temporary files) move into it, and the rest, of
// which the new backup holds a copy, goes.
function settleParking(parking, dataDir) {
  for (const name of fs.readdirSync(parking)) {
    if (fs.lstatSync(path.join(dataDir, name), { throwIfNoEntry: false }) === undefined) {
      fs.renameSync(path.join(parking, name), path.join(dataDir, name));
    }
  }
  removeTree(parking);
}

// Finishes what an import that was ended part-way (its run's time limit) left beside the data
// folder: a previous data folder that is out of its place goes back; one that was swapped out is
// settled; a half-made new one goes.
export function recoverInterruptedImport(dataDir) {
  const parked = ownFoldersBeside(dataDir, parkingPrefix(dataDir));
  if (!fs.existsSync(dataDir) && parked.length > 0) {
    const newest = parked.sort((a, b) => fs.statSync(b).mtimeMs - fs.statSync(a).mtimeMs)[0];
    fs.renameSync(newest, dataDir);
    parked.splice(parked.indexOf(newest), 1);
  }
  for (const parking of parked) settleParking(parking, dataDir);
  // A new data folder that an earlier import left half-made (however deep) goes; one that cannot
  // be removed does not stand in the way of this import.
  for (const staging of ownFoldersBeside(dataDir, stagingPrefix(dataDir), { privateOnly: true })) {
    try {
      removeTree(staging);
    } catch {
      // left for a later import
    }
  }
}

// Imports the previous installation's data: makes the new data folder beside the data folder (a
// private folder of the same parent): a backup of the current data, the current data, and over
// it the chosen folder's data (without its connection file, its log, its backups and stray
// temporary files). Only when every file is complete does it take the data folder's place; the
// earlier backups and whatever else the copy left out move over. Answers the new backup's name,
// or null when there was nothing to keep. Throws ImportTooLarge or ImportFailed; the data folder
// is then as it was.
export function importFolder(sourceDir, dataDir, { now = new Date(), limits = IMPORT_LIMITS } = {}) {
  const imported = (name) => !NOT_IMPORTED.has(name) && !isBackup(name) && !isTemporary(name);
  // The chosen folder's shape and sizes are checked before anything is made or copied.
  try {
    surveyImport(sourceDir, imported, limits);
  } catch (error) {
    throw error instanceof ImportTooLarge ? error : new ImportFailed('copy', error);
  }
  let dataReal;
  let previous;
  let staging;
  try {
    const parent = path.dirname(path.resolve(dataDir));
    fs.mkdirSync(parent, { recursive: true });
    dataReal = fs.existsSync(dataDir) ? fs.realpathSync(dataDir) : path.resolve(dataDir);
    recoverInterruptedImport(dataReal);
    previous = fs.lstatSync(dataReal, { throwIfNoEntry: false });
    if (previous && !previous.isDirectory()) throw Object.assign(new Error('the data folder is not a folder'), { code: 'ENOTDIR' });
    staging = fs.mkdtempSync(path.join(path.dirname(dataReal), stagingPrefix(dataReal)));
    fs.chmodSync(staging, 0o700);
  } catch (error) {
    throw new ImportFailed('backup', error);
  }

  // Neither the new folder nor the data folder is ever copied into the new folder.
  const avoidStaging = new Set([identity(fs.statSync(staging))]);
  const avoid = new Set([...avoidStaging, ...(previous ? [identity(previous)] : [])]);
  let backup = null;
  try {
    try {
      const kept = previous ? fs.readdirSync(dataReal).filter((name) => !isBackup(name) && !isTemporary(name)) : [];
      if (kept.length > 0) {
        const taken = new Set(fs.readdirSync(dataReal));
        const base = backupName(now);
        for (let n = 1; backup === null || taken.has(backup); n++) backup = n === 1 ? base : `${base}-${n}`;
        const current = (name) => kept.includes(name);
        copyFolder(dataReal, path.join(staging, backup), { avoid: avoidStaging, budget: null, only: current });
        copyFolder(dataReal, staging, { avoid: avoidStaging, budget: null, only: current });
      }
    } catch (error) {
      throw new ImportFailed('backup', error);
    }
    try {
      copyFolder(sourceDir, staging, { avoid, budget: importBudget(limits), only: imported, depth: limits.depth });
      // The data folder keeps its own permissions; a new one stays private.
      fs.chmodSync(staging, previous ? previous.mode & 0o777 : 0o700);
      if (!previous) {
        fs.renameSync(staging, dataReal);
        return backup;
      }
      const parking = fs.mkdtempSync(path.join(path.dirname(dataReal), parkingPrefix(dataReal)));
      try {
        fs.renameSync(dataReal, parking); // an empty folder is replaced
      } catch (error) {
        fs.rmdirSync(parking);
        throw error;
      }
      try {
        fs.renameSync(staging, dataReal);
      } catch (error) {
        fs.renameSync(parking, dataReal);
        throw error;
      }
      staging = null;
      try {
        settleParking(parking, dataReal);
      } catch {
        // the import is done; what is left over is settled by the next import
      }
    } catch (error) {
      throw error instanceof ImportTooLarge ? error : new ImportFailed('copy', error);
    }
  } finally {
    if (staging) {
      try {
        removeTree(staging);
      } catch {
        // a private folder of ours; the next import removes it
      }
    }
  }
  return backup;
}

export function sameFolder(a, b) {
  return realPath(a) === realPath(b);
}
