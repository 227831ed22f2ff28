import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';

// Reads a JSON file whose top level must be an object.
// Answers { state: 'missing' } when there is no file, { state: 'invalid' } when it cannot be read
// or is not a JSON object, and { state: 'ok', value } otherwise.
export function readJsonObject(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    return { state: error.code === 'ENOENT' || error.code === 'ENOTDIR' ? 'missing' : 'invalid' };
  }
  try {
    const value = JSON.parse(text);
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
