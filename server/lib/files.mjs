import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';

// No file of the data folder that the runtime reads is ever this large; a larger one is not read.
export const MAX_DATA_FILE = 1024 * 1024;

// Reads the regular file at `file` (a link to one counts), without blocking and without reading
// past the bound: opened non-blocking, so a FIFO cannot hold the open, then checked through its
// descriptor, so a FIFO, a device or a folder is never read. Answers { state: 'missing' } when
// there is no file, { state: 'invalid' } when it is not a regular file, holds more than
// maxBytes bytes or cannot be read, and { state: 'ok', bytes } otherwise.
export function readRegularFile(file, maxBytes = MAX_DATA_FILE) {
  let fd;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK ?? 0));
  } catch (error) {
    return { state: error.code === 'ENOENT' || error.code === 'ENOTDIR' ? 'missing' : 'invalid' };
  }
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isFile()) return { state: 'invalid' };
    // One byte more than allowed tells a file that is too large from one that just fits. The
    // buffer starts at the size the file claims and grows, up to that, while it keeps coming.
    const limit = maxBytes + 1;
    let buffer = Buffer.allocUnsafe(Math.min(limit, Math.max(stat.size + 1, 4096)));
    let length = 0;
    for (;;) {
      const read = fs.readSync(fd, buffer, length, buffer.length - length, null);
      if (read === 0) break;
      length += read;
      if (length === limit) break;
      if (length === buffer.length) {
        const larger = Buffer.allocUnsafe(Math.min(limit, buffer.length * 2));
        buffer.copy(larger, 0, 0, length);
        buffer = larger;
      }
    }
    if (length > maxBytes) return { state: 'invalid' };
    return { state: 'ok', bytes: buffer.subarray(0, length) };
  } catch {
    return { state: 'invalid' };
  } finally {
    fs.closeSync(fd);
  }
}

// Reads a JSON file whose top level must be an object, through readRegularFile.
// Answers { state: 'missing' } when there is no file, { state: 'invalid' } when it cannot be read
// or is not a JSON object, and { state: 'ok', value } otherwise.
export function readJsonObject(file, maxBytes = MAX_DATA_FILE) {
  const read = readRegularFile(file, maxBytes);
  if (read.state !== 'ok') return { state: read.state };
  try {
    const value = JSON.parse(read.bytes.toString('utf8'));
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) return { state: 'ok', value };
  } catch {
    // falls through: not JSON
  }
  return { state: 'invalid' };
}

// Writes the value as pretty JSON through a temporary file in the same folder and a rename, so a
// reader sees either the old or the new file, never a half-written one.
export function writeJsonAtomic(file, value, mode = 0o644) {
  const temporary = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.${crypto.randomBytes(4).toString('hex')}.tmp`);
  try {
    fs.writeFileSync(temporary, JSON.stringify(value, null, 2) + '\n', { mode, flag: 'wx' });
    fs.chmodSync(temporary, mode); // the umask may have taken bits away; never adds any
    fs.renameSync(temporary, file);
  } catch (error) {
    fs.rmSync(temporary, { force: true });
    throw error;
  }
}

// Removes the connection file only while it still names the given process.
export function removeConnectionFileOf(file, pid) {
  const current = readJsonObject(file);
  if (current.state === 'ok' && current.value.pid !== pid) return false;
  if (current.state === 'missing') return false;
  try {
    fs.rmSync(file, { force: true });
    return true;
  } catch {
    return false;
  }
}
