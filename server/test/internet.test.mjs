import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { MESSAGES } from '../lib/messages.mjs';
import { Workspace, health, request, readJson, waitFor, allFiles } from './helpers.mjs';
import { chooseKeychainTool, failingKeychainTool } from './keychain-tool.mjs';

const work = new Workspace();
after(() => work.cleanup());

const post = (server, body, key = server.key) =>
  request(server.adminPort, '/api/internet', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(key === null ? {} : { Authorization: `Bearer ${key}` }) },
    body,
  });

const internetOf = async (server) => (await health(server.adminPort)).json.internet;

test('changing internet access needs the administration key as bearer token', async (t) => {
  const server = await work.startServer();
  t.after(() => work.stopServer(server.dataDir));
  const body = { mode: 'custom', customUrl: 'https://example.org' };
  const refused = [
    ['no header', {}],
    ['empty bearer', { Authorization: 'Bearer ' }],
    ['wrong key', { Authorization: `Bearer ${'0'.repeat(64)}` }],
    ['key with a character more', { Authorization: `Bearer ${server.key}a` }],
    ['key cut short', { Authorization: `Bearer ${server.key.slice(1)}` }],
    ['other scheme', { Authorization: `Basic ${server.key}` }],
    ['key without scheme', { Authorization: server.key }],
  ];
  for (const [name, headers] of refused) {
    const answer = await request(server.adminPort, '/api/internet', { method: 'POST', headers, body });
    assert.equal(answer.status, 401, name);
    assert.deepEqual(answer.json, { error: MESSAGES.UNAUTHORIZED }, name);
  }
  assert.equal((await internetOf(server)).state, 'local', 'a refused request changed nothing');

  const wrongMethod = await request(server.adminPort, '/api/internet', { headers: { Authorization: `Bearer ${server.key}` } });
  assert.equal(wrongMethod.status, 405);
  assert.deepEqual(wrongMethod.json, { error: MESSAGES.METHOD_NOT_ALLOWED });

  const accepted = await post(server, body);
  assert.equal(accepted.status, 200);
  assert.equal(accepted.json.state, 'online');
});

test('a bad request body is refused with a message and changes nothing', async (t) => {
  const server = await work.startServer();
  t.after(() => work.stopServer(server.dataDir));
  const before = await internetOf(server);
  const cases = [
    ['not JSON', 'mode=custom', MESSAGES.BODY_NOT_OBJECT],
    ['empty body', '', MESSAGES.BODY_NOT_OBJECT],
    ['an array', '[]', MESSAGES.BODY_NOT_OBJECT],
    ['null', 'null', MESSAGES.BODY_NOT_OBJECT],
    ['a string', '"local"', MESSAGES.BODY_NOT_OBJECT],
    ['no mode', {}, MESSAGES.UNKNOWN_MODE],
    ['unknown mode', { mode: 'cloud' }, MESSAGES.UNKNOWN_MODE],
    ['mode in capitals', { mode: 'LOCAL' }, MESSAGES.UNKNOWN_MODE],
    ['mode as number', { mode: 0 }, MESSAGES.UNKNOWN_MODE],
    ['custom without address', { mode: 'custom', customUrl: '' }, MESSAGES.CUSTOM_URL_INVALID],
    ['custom with http', { mode: 'custom', customUrl: 'http://example.org' }, MESSAGES.CUSTOM_URL_INVALID],
    ['custom with a path', { mode: 'custom', customUrl: 'https://example.org/live' }, MESSAGES.CUSTOM_URL_INVALID],
    ['custom with a path and slash', { mode: 'custom', customUrl: 'https://example.org/live/' }, MESSAGES.CUSTOM_URL_INVALID],
    ['custom with a query', { mode: 'custom', customUrl: 'https://example.org/?a=1' }, MESSAGES.CUSTOM_URL_INVALID],
    ['custom with an empty query', { mode: 'custom', customUrl: 'https://example.org?' }, MESSAGES.CUSTOM_URL_INVALID],
    ['custom with a fragment', { mode: 'custom', customUrl: 'https://example.org#top' }, MESSAGES.CUSTOM_URL_INVALID],
    ['custom with credentials', { mode: 'custom', customUrl: 'https://user:pw@example.org' }, MESSAGES.CUSTOM_URL_INVALID],
    ['custom with an empty user part', { mode: 'custom', customUrl: 'https://@example.org' }, MESSAGES.CUSTOM_URL_INVALID],
    ['custom without host', { mode: 'custom', customUrl: 'https://' }, MESSAGES.CUSTOM_URL_INVALID],
    ['custom with a bare word', { mode: 'custom', customUrl: 'example.org' }, MESSAGES.CUSTOM_URL_INVALID],
    ['custom address not a string', { mode: 'custom', customUrl: ['https://example.org'] }, MESSAGES.CUSTOM_URL_INVALID],
    ['token not a string', { mode: 'local', customUrl: '', tunnelToken: 42 }, MESSAGES.TUNNEL_TOKEN_INVALID],
    ['token with a line break', { mode: 'local', customUrl: '', tunnelToken: 'abc\ndef' }, MESSAGES.TUNNEL_TOKEN_INVALID],
    // A token that is not valid text: a surrogate without its partner.
    ['token of a lone high surrogate', '{"mode":"local","customUrl":"","tunnelToken":"\\ud800"}', MESSAGES.TUNNEL_TOKEN_INVALID],
    ['token with a lone low surrogate', '{"mode":"custom","customUrl":"https://example.org","tunnelToken":"abc\\udc00def"}', MESSAGES.TUNNEL_TOKEN_INVALID],
    ['token with a pair in the wrong order', '{"mode":"local","tunnelToken":"\\udc00\\ud800"}', MESSAGES.TUNNEL_TOKEN_INVALID],
    ['body over 64 KiB', { mode: 'local', customUrl: 'x'.repeat(70 * 1024) }, MESSAGES.BODY_TOO_LARGE],
  ];
  for (const [name, body, message] of cases) {
    const answer = await post(server, body);
    assert.equal(answer.status, 400, name);
    assert.match(answer.headers['content-type'], /^application\/json/, name);
    assert.deepEqual(answer.json, { error: message }, name);
  }
  assert.deepEqual(await internetOf(server), before);
  assert.equal(readJson(path.join(server.dataDir, 'internet.json')).mode, 'local');
});

test('the three modes of internet access, as the health answer reports them', async (t) => {
  const server = await work.startServer();
  t.after(() => work.stopServer(server.dataDir));

  // Custom addresses: https with a host, an optional port and at most a lone "/".
  const addresses = [
    ['https://example.org', 'https://example.org/'],
    ['https://example.org/', 'https://example.org/'],
    ['  https://Live.Example.org  ', 'https://live.example.org/'],
    ['https://example.org:8443', 'https://example.org:8443/'],
    ['HTTPS://example.org', 'https://example.org/'],
  ];
  for (const [given, publicUrl] of addresses) {
    const answer = await post(server, { mode: 'custom', customUrl: given });
    assert.equal(answer.status, 200, given);
    const expected = { state: 'online', mode: 'custom', customUrl: publicUrl, hasCustomToken: false, publicUrl };
    assert.deepEqual(answer.json, expected, given);
    assert.deepEqual(await internetOf(server), expected, given);
  }

  // Local only: no public address; the custom address stays remembered for the sheet.
  const local = await post(server, { mode: 'local', customUrl: 'https://example.org:8443/' });
  assert.deepEqual(local.json, { state: 'local', mode: 'local', customUrl: 'https://example.org:8443/', hasCustomToken: false });
  // In the other modes an unusable address is not judged, and the remembered one stays.
  const untouched = await post(server, { mode: 'local', customUrl: 'http://typed but not sent' });
  assert.equal(untouched.status, 200);
  assert.equal(untouched.json.customUrl, 'https://example.org:8443/');
  // An emptied field forgets it.
  const emptied = await post(server, { mode: 'local', customUrl: '' });
  assert.equal(emptied.json.customUrl, '');

  // Through the product's internet service, which this runtime cannot reach: connecting, then error.
  const velkora = await post(server, { mode: 'velkora', customUrl: '' });
  assert.equal(velkora.status, 200);
  assert.deepEqual(velkora.json, { state: 'connecting', mode: 'velkora', customUrl: '', hasCustomToken: false });
  const failed = await waitFor(async () => {
    const internet = await internetOf(server);
    return internet.state === 'error' && internet;
  }, { what: 'the velkora mode to give up' });
  assert.deepEqual(failed, { state: 'error', mode: 'velkora', customUrl: '', hasCustomToken: false });

  // A later choice replaces a pending connection attempt for good.
  await post(server, { mode: 'velkora', customUrl: '' });
  const custom = await post(server, { mode: 'custom', customUrl: 'https://example.net' });
  assert.equal(custom.json.state, 'online');
  await new Promise((resolve) => setTimeout(resolve, 2500));
  assert.equal((await internetOf(server)).state, 'online', 'an earlier attempt overwrote a later choice');
});

test('internet settings and the production name survive a restart', async (t) => {
  const server = await work.startServer();
  const { dataDir } = server;
  t.after(() => work.stopServer(dataDir));
  const account = readJson(path.join(dataDir, 'internet.json')).account;
  assert.match(account, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal((await post(server, { mode: 'custom', customUrl: 'https://stage.example.org' })).status, 200);

  const renamed = await request(server.adminPort, '/api/production', {
    method: 'POST',
    headers: { Authorization: `Bearer ${server.key}` },
    body: { name: '  Zomerconcert 2027 ' },
  });
  assert.equal(renamed.status, 200);
  assert.deepEqual(renamed.json, { production: { name: 'Zomerconcert 2027' } });
  assert.deepEqual(readJson(path.join(dataDir, 'connection.json')).production, { name: 'Zomerconcert 2027' });
  assert.ok((await request(server.port, '/')).text.includes('<h1>Zomerconcert 2027</h1>'));

  for (const [name, body, status] of [
    ['no key', { name: 'X' }, 401],
    ['empty name', { name: '   ' }, 400],
    ['name too long', { name: 'x'.repeat(201) }, 400],
    ['name not a string', { name: 7 }, 400],
    ['name with a lone surrogate', '{"name":"Gala \\ud800"}', 400],
  ]) {
    const headers = name === 'no key' ? {} : { Authorization: `Bearer ${server.key}` };
    const answer = await request(server.adminPort, '/api/production', { method: 'POST', headers, body });
    assert.equal(answer.status, status, name);
    assert.equal(typeof answer.json.error, 'string', name);
  }

  await work.stopServer(dataDir);
  const restarted = await work.startServer({ dataDir });
  assert.notEqual(restarted.key, server.key, 'every start has a new key');
  assert.deepEqual(await internetOf(restarted), {
    state: 'online',
    mode: 'custom',
    customUrl: 'https://stage.example.org/',
    hasCustomToken: false,
    publicUrl: 'https://stage.example.org/',
  });
  assert.equal(restarted.connection.production.name, 'Zomerconcert 2027');
  assert.equal(readJson(path.join(dataDir, 'internet.json')).account, account, 'the keychain account is kept');

  // The velkora mode starts over with a connection attempt.
  assert.equal((await post(restarted, { mode: 'velkora', customUrl: '' })).status, 200);
  await work.stopServer(dataDir);
  const third = await work.startServer({ dataDir });
  assert.equal((await internetOf(third)).state, 'connecting');
});

test('a tunnel token goes to the keychain and nowhere else', async (t) => {
  const keychain = await chooseKeychainTool(work.folder('keychain'));
  t.diagnostic(`keychain tool: ${keychain.kind} (${keychain.tool})`);
  const env = { VELKORA_KEYCHAIN_TOOL: keychain.tool };
  const server = await work.startServer({ env });
  const { dataDir } = server;
  const account = readJson(path.join(dataDir, 'internet.json')).account;
  t.after(async () => {
    await work.stopServer(dataDir, env);
    await keychain.forget(account);
  });
  assert.equal((await internetOf(server)).hasCustomToken, false);

  const token = `eyJhIjoi${'Q'.repeat(40)}tunnel-secret-${Date.now()}`;
  const saved = await post(server, { mode: 'custom', customUrl: 'https://tunnel.example.org', tunnelToken: token });
  assert.equal(saved.status, 200, saved.text);
  assert.equal(saved.json.hasCustomToken, true);
  assert.equal((await internetOf(server)).hasCustomToken, true);

  const stored = await keychain.read(account);
  assert.equal(stored.status, 0, stored.stderr);
  assert.deepEqual(JSON.parse(stored.stdout), { tunnelToken: token });

  // Switching away from the custom mode, or saving without a token, keeps the stored token.
  assert.equal((await post(server, { mode: 'local', customUrl: 'https://tunnel.example.org' })).json.hasCustomToken, true);
  assert.equal((await post(server, { mode: 'custom', customUrl: 'https://tunnel.example.org', tunnelToken: '' })).json.hasCustomToken, true);
  assert.deepEqual(JSON.parse((await keychain.read(account)).stdout), { tunnelToken: token });

  // A token that is not valid text is a bad request; the stored one stays.
  const unpaired = await post(server, '{"mode":"custom","customUrl":"https://tunnel.example.org","tunnelToken":"secret\\ud800"}');
  assert.equal(unpaired.status, 400, unpaired.text);
  assert.deepEqual(unpaired.json, { error: MESSAGES.TUNNEL_TOKEN_INVALID });
  assert.deepEqual(JSON.parse((await keychain.read(account)).stdout), { tunnelToken: token });

  // A restarted server asks the keychain whether a token is stored.
  await work.stopServer(dataDir, env);
  const restarted = await work.startServer({ dataDir, env });
  assert.equal((await internetOf(restarted)).hasCustomToken, true);

  for (const file of allFiles(dataDir)) {
    assert.ok(!file.text.includes(token), `the token was written to ${path.relative(dataDir, file.path)}`);
    assert.ok(!file.text.includes('tunnel-secret'), `part of the token was written to ${path.relative(dataDir, file.path)}`);
  }
});

test('when the keychain fails, the token is not claimed as stored and the settings stay as they were', async (t) => {
  const env = { VELKORA_KEYCHAIN_TOOL: failingKeychainTool(work.folder('broken')) };
  const server = await work.startServer({ env });
  t.after(() => work.stopServer(server.dataDir, env));
  const before = await internetOf(server);
  assert.equal(before.hasCustomToken, false);

  const answer = await post(server, { mode: 'custom', customUrl: 'https://tunnel.example.org', tunnelToken: 'secret-that-fails' });
  assert.equal(answer.status, 503);
  assert.deepEqual(answer.json, { error: MESSAGES.KEYCHAIN_FAILED });
  assert.deepEqual(await internetOf(server), before);

  // Without a token the keychain is not needed, and the settings apply.
  const withoutToken = await post(server, { mode: 'custom', customUrl: 'https://tunnel.example.org' });
  assert.equal(withoutToken.status, 200);
  assert.equal(withoutToken.json.hasCustomToken, false);

  const log = fs.readFileSync(path.join(server.dataDir, 'server.log'), 'utf8');
  assert.match(log, /keychain write failed: Sleutelhanger niet beschikbaar \(-25308\)\./);
  for (const file of allFiles(server.dataDir)) assert.ok(!file.text.includes('secret-that-fails'), file.path);
});
