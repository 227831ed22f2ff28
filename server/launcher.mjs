// Starts, stops and imports for the Velkora development server.
//
//   node launcher.mjs --start-only | --stop | --import-data FOLDER
//
// The data folder is VELKORA_DATA_DIR, or the folder "runtime" beside this file. The launcher
// always ends: the server runs detached from it, with its output in server.log, so nothing the
// launcher leaves behind holds the launcher's own standard output or error. Every run ends with
// exit status 0 for success, or 1 after printing one line from lib/messages.mjs.
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import { MESSAGES } from './lib/messages.mjs';
import { EXIT } from './lib/exit-codes.mjs';
import { FILES, SERVER_ENTRY, dataDirectory, dataFile, keychainTool } from './lib/locations.mjs';
import { readServerConfig } from './lib/config.mjs';
import { fetchHealth, namedServer } from './lib/health.mjs';
import { removeConnectionFileOf } from './lib/files.mjs';
import { isAlive, ownedByUs, waitForExit, waitUntilGone, delay, processIdentity, sameProcess, runsServer } from './lib/processes.mjs';
import { findDataFolder, linkedMarkers, importFolder, ImportTooLarge, ImportFailed, sameFolder } from './lib/importer.mjs';

const START_TIMEOUT_MS = 10000;
const STOP_GRACE_MS = 10000;

// Prints the line, then ends with the status once the line has been handed over (writes to a
// pipe need not be synchronous).
function finish(status, line) {
  process.exitCode = status;
  const stream = status === 0 ? process.stdout : process.stderr;
  stream.write(`${line}\n`, () => process.exit(status));
}

const failure = (line) => finish(1, line);

const STATUS_MESSAGES = {
  [EXIT.BAD_ARGUMENTS]: MESSAGES.CONFIG_UNUSABLE,
  [EXIT.PARTICIPANT_PORT_IN_USE]: MESSAGES.PARTICIPANT_PORT_IN_USE,
  [EXIT.ADMIN_PORT_IN_USE]: MESSAGES.ADMIN_PORT_IN_USE,
  [EXIT.HOST_UNAVAILABLE]: MESSAGES.HOST_UNAVAILABLE,
  [EXIT.PORT_NOT_ALLOWED]: MESSAGES.PORT_NOT_ALLOWED,
};

// Ends a server that failed to come up, first politely, then for sure.
async function putDown(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const ended = await Promise.race([exited.then(() => true), delay(2000).then(() => false)]);
  if (!ended) {
    child.kill('SIGKILL');
    await Promise.race([exited, delay(2000)]);
  }
}

async function startOnly(dataDir) {
  const connectionFile = dataFile(dataDir, FILES.connection);
  if ((await namedServer(connectionFile)).running) return finish(0, MESSAGES.ALREADY_RUNNING);

  const settings = readServerConfig(dataFile(dataDir, FILES.config));
  if (!settings) return failure(MESSAGES.CONFIG_UNUSABLE);

  let log;
  try {
    fs.mkdirSync(dataDir, { recursive: true });
    // Non-blocking, so that a FIFO in its place fails the open instead of holding the start.
    const { O_WRONLY, O_APPEND, O_CREAT, O_NONBLOCK = 0 } = fs.constants;
    log = fs.openSync(dataFile(dataDir, FILES.log), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0o644);
  } catch {
    return failure(MESSAGES.DATA_DIR_UNUSABLE);
  }
  if (!fs.fstatSync(log).isFile()) {
    fs.closeSync(log);
    return failure(MESSAGES.DATA_DIR_UNUSABLE);
  }

  let child;
  try {
    child = spawn(
      process.execPath,
      [SERVER_ENTRY, '--port', String(settings.port), '--admin-port', String(settings.adminPort), '--host', settings.host],
      {
        detached: true,
        // The channel only carries the server's word that it listens; the server closes it then.
        stdio: ['ignore', log, log, 'ipc'],
        env: { ...process.env, VELKORA_DATA_DIR: dataDir, VELKORA_KEYCHAIN_TOOL: keychainTool() },
      },
    );
  } catch {
    return failure(MESSAGES.START_FAILED);
  } finally {
    fs.closeSync(log);
  }
  child.unref();

  // The server reports a failure to listen through its exit status.
  let exitStatus = null;
  child.once('exit', (code, signal) => {
    exitStatus = code ?? signal;
  });
  child.once('error', () => {
    exitStatus = EXIT.FAILED;
  });
  // The server says over the channel when it listens: ask again at once then (and when it ends)
  // instead of at the next tick of the wait. One signal saves one wait.
  let waiting = null;
  let signalPending = false;
  const signal = () => {
    if (waiting) waiting();
    else signalPending = true;
  };
  child.once('message', signal);
  child.once('exit', signal);
  const nextAttempt = () => {
    if (signalPending) {
      signalPending = false;
      return Promise.resolve();
    }
    return Promise.race([new Promise((resolve) => (waiting = resolve)), delay(100)]).finally(() => {
      waiting = null;
    });
  };

  const deadline = Date.now() + START_TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (exitStatus !== null) return failure(STATUS_MESSAGES[exitStatus] ?? MESSAGES.START_FAILED);
    const health = await fetchHealth(settings.adminPort, Math.min(1000, Math.max(1, deadline - Date.now())));
    if (health !== null && health.pid === child.pid) {
      if (child.connected) child.disconnect();
      return finish(0, MESSAGES.STARTED);
    }
    if (exitStatus === null) await nextAttempt();
  }
  if (exitStatus !== null) return failure(STATUS_MESSAGES[exitStatus] ?? MESSAGES.START_FAILED);
  await putDown(child);
  removeConnectionFileOf(connectionFile, child.pid);
  return failure(MESSAGES.START_TIMEOUT);
}

// Ends the process with this identity: SIGTERM, and SIGKILL when it has not ended after the
// grace time. A pid is only ever signalled while the identity still matches, so a process that
// took the pid after the server ended is left alone. Without an identity (it could not be told)
// there is no SIGKILL. Answers whether the process is gone.
async function endProcess(pid, identity) {
  const gone = () => !isAlive(pid) || (identity !== null && !sameProcess(processIdentity(pid), identity));
  try {
    process.kill(pid, 'SIGTERM');
  } catch (error) {
    if (error.code !== 'ESRCH') return false;
  }
  if (identity === null) return waitForExit(pid, STOP_GRACE_MS);
  if (await waitUntilGone(pid, identity, STOP_GRACE_MS)) return true;
  if (gone()) return true;
  try {
    process.kill(pid, 'SIGKILL');
  } catch (error) {
    if (error.code !== 'ESRCH') return false;
  }
  return waitUntilGone(pid, identity, 5000);
}

// What a connection file whose server does not answer its health names: 'gone' when no process
// holds its pid or another process does, 'server' when it is that very server (its command runs
// the server and its start is the one the file records), 'unknown' when that cannot be told.
function namedProcess(connection) {
  const pid = connection?.pid;
  if (!Number.isInteger(pid) || pid <= 0 || !isAlive(pid)) return { state: 'gone' };
  // A process of another user is never the server we started.
  if (!ownedByUs(pid)) return { state: 'gone' };
  const identity = processIdentity(pid);
  if (identity === null) return { state: 'unknown' };
  if (!runsServer(identity.command)) return { state: 'gone' };
  if (typeof connection.processStart !== 'string') return { state: 'unknown' };
  return connection.processStart === identity.start ? { state: 'server', identity } : { state: 'gone' };
}

async function stop(dataDir) {
  const connectionFile = dataFile(dataDir, FILES.connection);
  const named = await namedServer(connectionFile);
  let pid;
  let identity;
  if (named.running) {
    // An answer that repeats the file's pid may come from anyone who took the admin port after
    // the server ended; the pid is signalled only when it still holds the server the file names.
    const holder = namedProcess(named.connection);
    if (holder.state === 'gone') {
      fs.rmSync(connectionFile, { force: true });
      return finish(0, MESSAGES.NOTHING_TO_STOP);
    }
    pid = named.connection.pid;
    identity = holder.identity ?? processIdentity(pid);
    if (identity === null) return failure(MESSAGES.STOP_FAILED);
  } else {
    if (named.state === 'missing') return finish(0, MESSAGES.NOTHING_TO_STOP);
    // A server that does not answer (its ports flooded, say) is still stopped when the file
    // names it beyond doubt; the file goes only once its process is gone.
    const holder = named.state === 'ok' ? namedProcess(named.connection) : { state: 'gone' };
    if (holder.state === 'unknown') return failure(MESSAGES.STOP_FAILED);
    if (holder.state === 'gone') {
      fs.rmSync(connectionFile, { force: true });
      return finish(0, MESSAGES.NOTHING_TO_STOP);
    }
    pid = named.connection.pid;
    identity = holder.identity;
  }
  if (!(await endProcess(pid, identity))) return failure(MESSAGES.STOP_FAILED);
  removeConnectionFileOf(connectionFile, pid);
  return finish(0, MESSAGES.STOPPED);
}

async function importData(dataDir, chosen) {
  if (!chosen) return failure(MESSAGES.IMPORT_FOLDER_MISSING);
  let isFolder = false;
  try {
    isFolder = fs.statSync(chosen).isDirectory();
  } catch {
    // not there: answered below
  }
  if (!isFolder) return failure(MESSAGES.IMPORT_NOT_A_FOLDER);
  if ((await namedServer(dataFile(dataDir, FILES.connection))).running) return failure(MESSAGES.IMPORT_SERVER_RUNNING);

  const source = findDataFolder(chosen);
  if (source === null) return failure(MESSAGES.IMPORT_NO_DATA);
  if (sameFolder(source, dataDir)) return failure(MESSAGES.IMPORT_SAME_FOLDER);
  if (linkedMarkers(source).length > 0) return failure(MESSAGES.IMPORT_LINKED_DATA);
  if ((await namedServer(dataFile(source, FILES.connection))).running) return failure(MESSAGES.IMPORT_SOURCE_RUNNING);

  try {
    importFolder(source, dataDir);
  } catch (error) {
    if (error instanceof ImportTooLarge) return failure(error.which === 'file' ? MESSAGES.IMPORT_FILE_TOO_LARGE : MESSAGES.IMPORT_TOO_LARGE);
    return failure(error instanceof ImportFailed && error.stage === 'backup' ? MESSAGES.IMPORT_BACKUP_FAILED : MESSAGES.IMPORT_FAILED);
  }
  return finish(0, MESSAGES.IMPORTED);
}

const [command, ...rest] = process.argv.slice(2);
const dataDir = dataDirectory();
if (command === '--start-only' && rest.length === 0) await startOnly(dataDir);
else if (command === '--stop' && rest.length === 0) await stop(dataDir);
else if (command === '--import-data' && rest.length <= 1) await importData(dataDir, rest[0]);
else failure(MESSAGES.USAGE);
