// The Velkora development server. Started by launcher.mjs as
//   node server.mjs --port N --admin-port N --host ADDRESS
// with VELKORA_DATA_DIR naming the data folder and its standard output going to server.log.
// It serves the participant page on host:port and the administration page and API on
// 127.0.0.1:adminPort, and leaves connection.json in the data folder while it runs.
// When it cannot listen it exits with one of the statuses of lib/exit-codes.mjs.
import http from 'node:http';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { MESSAGES } from './lib/messages.mjs';
import { EXIT, listenFailureStatus } from './lib/exit-codes.mjs';
import { FILES, dataDirectory, dataFile, keychainTool } from './lib/locations.mjs';
import { usableSettings } from './lib/config.mjs';
import { writeJsonAtomic, removeConnectionFileOf } from './lib/files.mjs';
import { participantLinks } from './lib/network.mjs';
import { participantPage, adminPage, escapeHtml } from './lib/pages.mjs';
import { Keychain } from './lib/keychain.mjs';
import { processStart } from './lib/processes.mjs';
import { participantConnections, serverOptions, limitConnections } from './lib/limits.mjs';
import { Admission } from './lib/admission.mjs';
import { InternetAccess, readInternetRequest } from './lib/internet.mjs';
import { cleanProductionName, loadProduction, saveProduction, loadInternetSettings, saveInternetSettings } from './lib/settings.mjs';

const MAX_BODY = 64 * 1024;
const STARTUP_KEYCHAIN_TIMEOUT_MS = 4000;

function log(line) {
  process.stdout.write(`${new Date().toISOString()} [${process.pid}] ${line}\n`);
}

function parseArguments(argv) {
  const names = { '--port': 'port', '--admin-port': 'adminPort', '--host': 'host' };
  const settings = {};
  for (let i = 0; i < argv.length; i += 2) {
    const key = names[argv[i]];
    if (!key || i + 1 >= argv.length || key in settings) return null;
    settings[key] = key === 'host' ? argv[i + 1] : /^\d{1,5}$/.test(argv[i + 1]) ? Number(argv[i + 1]) : NaN;
  }
  return usableSettings(settings) ? settings : null;
}

// Compares a presented key with the administration key without revealing, through its timing,
// how much of it was right.
function keyMatches(adminKey, presented) {
  if (typeof presented !== 'string') return false;
  const a = crypto.createHash('sha256').update(adminKey).digest();
  const b = crypto.createHash('sha256').update(presented).digest();
  return crypto.timingSafeEqual(a, b);
}

function send(response, status, type, body, extraHeaders = {}) {
  const payload = Buffer.from(body, 'utf8');
  response.writeHead(status, {
    'Content-Type': type,
    'Content-Length': payload.length,
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
    ...extraHeaders,
  });
  response.end(response.req.method === 'HEAD' ? undefined : payload);
}

// How the health answer leaves its connection, for trying a supervisor against the servers and
// proxies that do not keep one: VELKORA_HEALTH_CONNECTION "close" answers with
// `Connection: close`, "http1.0" as HTTP/1.0 with a body that ends with the connection,
// "alternate" keeps and closes in turn; anything else keeps it.
const HEALTH_CONNECTION = process.env.VELKORA_HEALTH_CONNECTION ?? 'keep';
let healthAnswers = 0;

function healthConnectionNow() {
  if (HEALTH_CONNECTION === 'alternate') return healthAnswers++ % 2 === 0 ? 'keep' : 'close';
  return HEALTH_CONNECTION;
}

// The health answer is asked for every two seconds over a kept-alive connection: it carries only
// the headers a client needs to read it (Node adds those of the connection).
function sendHealth(response, value) {
  const payload = Buffer.from(JSON.stringify(value), 'utf8');
  const head = response.req.method === 'HEAD';
  const how = healthConnectionNow();
  if (how === 'http1.0') {
    const start = 'HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n\r\n';
    response.socket.end(head ? start : Buffer.concat([Buffer.from(start, 'latin1'), payload]));
    return;
  }
  response.sendDate = false;
  const headers = { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': payload.length };
  if (how === 'close') headers.Connection = 'close';
  response.writeHead(200, headers);
  response.end(head ? undefined : payload);
}

const sendJson = (response, status, value) => send(response, status, 'application/json; charset=utf-8', JSON.stringify(value));
const sendError = (response, status, message) => sendJson(response, status, { error: message });
const sendHtml = (response, status, html, extraHeaders) => send(response, status, 'text/html; charset=utf-8', html, extraHeaders);

// Reads a request body of at most MAX_BODY bytes. A larger body is read to its end and thrown
// away, so the client can still read the answer; a body far beyond the limit ends the connection.
function readBody(request) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size <= MAX_BODY) chunks.push(chunk);
      else if (size > 16 * MAX_BODY) request.destroy();
    });
    request.on('end', () => resolve(size > MAX_BODY ? { tooLarge: true } : { text: Buffer.concat(chunks).toString('utf8') }));
    request.on('error', () => resolve({ aborted: true }));
    request.on('close', () => resolve({ aborted: true })); // after 'end' this changes nothing
  });
}

function parseJson(text) {
  try {
    return { value: JSON.parse(text) };
  } catch {
    return { invalid: true };
  }
}

function requestPath(request) {
  try {
    return new URL(request.url, 'http://127.0.0.1');
  } catch {
    return null;
  }
}

// Whether a request names this computer's loopback address and the port it came in on, by
// address or as localhost. A page of another site whose name has been made to resolve to
// 127.0.0.1 sends that name instead, and is not answered.
function forLoopback(request, port) {
  const host = request.headers.host;
  if (typeof host !== 'string') return false;
  const named = host.toLowerCase();
  return named === `127.0.0.1:${port}` || named === `localhost:${port}`;
}

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen({ port, host }, () => {
      server.off('error', reject);
      resolve();
    });
  });
}

async function main() {
  const settings = parseArguments(process.argv.slice(2));
  if (!settings) {
    log('refusing to start: unusable arguments');
    process.exit(EXIT.BAD_ARGUMENTS);
  }
  const { port, adminPort, host } = settings;
  const dataDir = dataDirectory();
  const connectionFile = dataFile(dataDir, FILES.connection);
  fs.mkdirSync(dataDir, { recursive: true });
  log(`starting: port ${port}, admin port ${adminPort}, host ${host}`);

  const adminKey = crypto.randomBytes(32).toString('hex');
  const production = loadProduction(dataDir);
  const internetSettings = loadInternetSettings(dataDir);
  const keychain = new Keychain(keychainTool(), log);
  const hasCustomToken = (await keychain.hasTunnelToken(internetSettings.account, STARTUP_KEYCHAIN_TIMEOUT_MS)) === true;
  const internet = new InternetAccess({ ...internetSettings, hasCustomToken });
  let localUrls = [];
  // Lets --stop tell this process from one that takes its pid after it ended.
  const processStarted = processStart(process.pid);

  const writeConnectionFile = () =>
    writeJsonAtomic(
      connectionFile,
      {
        adminPort,
        pid: process.pid,
        port,
        host,
        localUrls,
        adminUrl: `http://127.0.0.1:${adminPort}/?key=${adminKey}`,
        production: { name: production.name },
        ...(processStarted === null ? {} : { processStart: processStarted }),
      },
      0o600,
    );

  // Changes of the settings are applied one at a time, in the order they arrived.
  let queue = Promise.resolve();
  const serialised = (work) => {
    const result = queue.then(work);
    queue = result.catch(() => {});
    return result;
  };

  async function changeInternet(request) {
    if (request.tunnelToken !== null) {
      if (!(await keychain.storeTunnelToken(internetSettings.account, request.tunnelToken))) {
        return [503, { error: MESSAGES.KEYCHAIN_FAILED }];
      }
      internet.hasCustomToken = true;
      log('tunnel token stored in the keychain');
    }
    const next = { ...internetSettings, mode: request.mode, customUrl: request.customUrl };
    try {
      saveInternetSettings(dataDir, next);
    } catch (error) {
      log(`saving the internet settings failed: ${error.code ?? error.message}`);
      return [500, { error: MESSAGES.SETTINGS_NOT_SAVED }];
    }
    Object.assign(internetSettings, next);
    internet.apply(next.mode, next.customUrl);
    log(`internet access: ${next.mode}`);
    return [200, internet.report()];
  }

  async function renameProduction(name) {
    try {
      saveProduction(dataDir, { name });
      production.name = name;
      writeConnectionFile();
    } catch (error) {
      log(`saving the production failed: ${error.code ?? error.message}`);
      return [500, { error: MESSAGES.SETTINGS_NOT_SAVED }];
    }
    log('production renamed');
    return [200, { production: { name } }];
  }

  // A JSON API call that needs the administration key as bearer token.
  async function apiCall(request, response, handle) {
    const authorization = /^Bearer (.*)$/i.exec(request.headers.authorization ?? '');
    if (!authorization || !keyMatches(adminKey, authorization[1])) {
      return sendError(response, 401, MESSAGES.UNAUTHORIZED);
    }
    const body = await readBody(request);
    if (body.aborted) return;
    if (body.tooLarge) return sendError(response, 400, MESSAGES.BODY_TOO_LARGE);
    const parsed = parseJson(body.text);
    const value = parsed.value;
    if (parsed.invalid || value === null || typeof value !== 'object' || Array.isArray(value)) {
      return sendError(response, 400, MESSAGES.BODY_NOT_OBJECT);
    }
    const [status, answer] = await handle(value);
    sendJson(response, status, answer);
  }

  const admin = http.createServer(serverOptions(), async (request, response) => {
    await admission.pace(request, response);
    const url = requestPath(request);
    const route = url?.pathname;
    const reading = request.method === 'GET' || request.method === 'HEAD';
    try {
      if (route === '/api/health') {
        if (!forLoopback(request, adminPort)) return sendError(response, 421, MESSAGES.NOT_FOUND);
        if (!reading) return sendError(response, 405, MESSAGES.METHOD_NOT_ALLOWED);
        return sendHealth(response, { pid: process.pid, internet: internet.report() });
      }
      if (route === '/api/internet') {
        if (request.method !== 'POST') return sendError(response, 405, MESSAGES.METHOD_NOT_ALLOWED);
        return await apiCall(request, response, (body) => {
          const checked = readInternetRequest(body, internetSettings);
          if (checked.error) return [400, { error: checked.error }];
          return serialised(() => changeInternet(checked));
        });
      }
      if (route === '/api/production') {
        if (request.method !== 'POST') return sendError(response, 405, MESSAGES.METHOD_NOT_ALLOWED);
        return await apiCall(request, response, (body) => {
          const name = cleanProductionName(body.name);
          if (name === null) return [400, { error: MESSAGES.PRODUCTION_NAME_INVALID }];
          return serialised(() => renameProduction(name));
        });
      }
      if (route === '/') {
        if (!reading) return sendError(response, 405, MESSAGES.METHOD_NOT_ALLOWED);
        const key = url.searchParams.get('key');
        if (key === null || key === '') return sendHtml(response, 401, `<p>${escapeHtml(MESSAGES.UNAUTHORIZED)}</p>\n`);
        if (!keyMatches(adminKey, key)) return sendHtml(response, 403, `<p>${escapeHtml(MESSAGES.UNAUTHORIZED)}</p>\n`);
        // The key is in the address: keep it out of other sites' referrer headers.
        return sendHtml(response, 200, adminPage({ productionName: production.name, localUrls, internet: internet.report() }), {
          'Referrer-Policy': 'no-referrer',
        });
      }
      return sendError(response, 404, MESSAGES.NOT_FOUND);
    } catch (error) {
      log(`admin request failed: ${error.message}`);
      if (!response.headersSent) sendError(response, 500, MESSAGES.SETTINGS_NOT_SAVED);
    }
  });

  const participant = http.createServer(serverOptions(), (request, response) => {
    const url = requestPath(request);
    if (url?.pathname !== '/') return send(response, 404, 'text/plain; charset=utf-8', `${MESSAGES.NOT_FOUND}\n`);
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      return send(response, 405, 'text/plain; charset=utf-8', `${MESSAGES.METHOD_NOT_ALLOWED}\n`, { Allow: 'GET, HEAD' });
    }
    sendHtml(response, 200, participantPage(production.name));
  });

  // A flood of connections on either listener must leave descriptors for the other.
  limitConnections(participant, participantConnections());
  limitConnections(admin);
  const admission = new Admission(admin, { port: adminPort });

  let stopping = false;
  const stop = (signal) => {
    if (stopping) return;
    stopping = true;
    log(`stopping (${signal})`);
    internet.stop();
    const finished = () => {
      removeConnectionFileOf(connectionFile, process.pid);
      log('stopped');
      process.exit(0);
    };
    const closing = [participant, admin].map(
      (server) =>
        new Promise((resolve) => {
          server.close(resolve);
          server.closeAllConnections();
        }),
    );
    Promise.all(closing).then(finished);
    setTimeout(finished, 3000).unref();
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
  process.on('SIGHUP', () => {}); // no terminal to lose; keep running

  try {
    await listen(participant, port, host);
  } catch (error) {
    log(`participant listener on ${host}:${port} failed: ${error.code ?? error.message}`);
    process.exit(listenFailureStatus(error, 'participant'));
  }
  try {
    await listen(admin, adminPort, '127.0.0.1');
  } catch (error) {
    log(`admin listener on 127.0.0.1:${adminPort} failed: ${error.code ?? error.message}`);
    process.exit(listenFailureStatus(error, 'admin'));
  }

  localUrls = participantLinks(host, port);
  try {
    writeConnectionFile();
  } catch (error) {
    log(`writing ${FILES.connection} failed: ${error.code ?? error.message}`);
    process.exit(EXIT.FAILED);
  }

  log(`started: participant page on ${host}:${port}, administration on 127.0.0.1:${adminPort}, internet ${internet.mode}`);
  tellLauncherListening();
}

// A launcher that started us waits on the channel it gave us; after this word it has no more use.
function tellLauncherListening() {
  if (typeof process.send !== 'function' || !process.connected) return;
  try {
    process.send('listening', () => {
      if (process.connected) process.disconnect();
    });
  } catch {
    // the launcher is gone: nobody to tell
  }
}

process.on('uncaughtException', (error) => {
  log(`fatal: ${error.stack ?? error.message}`);
  try {
    removeConnectionFileOf(dataFile(dataDirectory(), FILES.connection), process.pid);
  } finally {
    process.exit(EXIT.FAILED);
  }
});
process.on('unhandledRejection', (error) => {
  throw error;
});

main();
