// A local HTTPS server standing in for Spotify's accounts service and Web API in tests.
//   node spotify_server.mjs <key.pem> <cert.pem> <port-file> <log-file>
// Listens on 127.0.0.1 at a free port, writes the port to <port-file>, and appends one JSON
// line per request ({method, path, headers, body}) to <log-file>, and the number of TLS
// connections so far to <log-file>.connections. It checks what a real
// service would: the PKCE S256 pair, the form bodies, the redirect URI, the bearer tokens.
// POST /__config merges a JSON object into its behaviour (see `config` below).
import { createHash, randomBytes } from 'node:crypto';
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';

const [key, cert, portFile, logFile] = process.argv.slice(2);

const config = {
  clientId: 'client-1',
  redirectUri: 'http://127.0.0.1:43821/callback',
  deny: false, // the authorize page answers error=access_denied
  codeAnswer: null, // the code exchange's answer (default: fresh tokens)
  codeStatus: 200,
  refreshAnswer: null, // the refresh's answer (default: a fresh access token)
  refreshStatus: 200,
  refreshDelayMs: 0,
  me: { id: 'user-1', display_name: 'Тест & <Друг>' },
  meStatus: 200,
  playing: { item: { uri: 'spotify:track:1', name: 'Песня' } }, // null: 204
  playingStatus: 200,
  playingBody: null, // a raw body instead
  contains: null, // a fixed answer ('204' or any JSON) instead of the library
  containsStatus: 200,
  likeStatus: 200,
  playlists: null, // a list, or {count, owner}
  addStatus: 201,
};

const defaults = structuredClone(config);
const codes = new Map(); // code -> {challenge, clientId, redirectUri}
const access = new Set(['valid']);
const refreshTokens = new Set(['ref-0']);
const library = new Set();
let serial = 0;

const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
  let body = '';
  req.setEncoding('utf8');
  req.on('data', (c) => (body += c));
  req.on('end', () => handle(req, res, body));
});

function handle(req, res, body) {
  const url = new URL(req.url, 'https://local');
  if (url.pathname !== '/__config')
    appendFileSync(logFile, JSON.stringify({ method: req.method, path: req.url, headers: req.headers, body }) + '\n');
  const json = (status, value) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(value === undefined ? '' : JSON.stringify(value));
  };
  const empty = (status) => {
    res.writeHead(status, { 'content-length': '0' });
    res.end();
  };
  if (url.pathname === '/__config') {
    const change = JSON.parse(body || '{}');
    if (change.reset) {
      Object.assign(config, structuredClone(defaults));
      library.clear();
    }
    Object.assign(config, change);
    if (config.grantAccess) access.add(config.grantAccess);
    if (config.grantRefresh) refreshTokens.add(config.grantRefresh);
    if (config.library) for (const u of config.library) library.add(u);
    return json(200, { ok: true });
  }
  if (url.pathname === '/authorize') {
    const q = url.searchParams;
    const ok =
      q.get('response_type') === 'code' &&
      q.get('client_id') === config.clientId &&
      q.get('redirect_uri') === config.redirectUri &&
      q.get('code_challenge_method') === 'S256' &&
      /^[A-Za-z0-9_-]{43}$/.test(q.get('code_challenge') ?? '') &&
      q.get('state');
    if (!ok) return json(400, { error: 'invalid_request' });
    const back = new URL(q.get('redirect_uri'));
    if (config.deny) {
      back.searchParams.set('error', 'access_denied');
    } else {
      const code = 'code-' + randomBytes(6).toString('hex');
      codes.set(code, { challenge: q.get('code_challenge'), clientId: q.get('client_id'), redirectUri: q.get('redirect_uri') });
      back.searchParams.set('code', code);
    }
    back.searchParams.set('state', q.get('state'));
    res.writeHead(302, { location: back.toString(), 'content-length': '0' });
    return res.end();
  }
  if (url.pathname === '/api/token') {
    if (req.method !== 'POST' || req.headers['content-type'] !== 'application/x-www-form-urlencoded' || req.headers.authorization)
      return json(400, { error: 'invalid_request' });
    const form = new URLSearchParams(body);
    if (form.get('grant_type') === 'authorization_code') {
      const issued = codes.get(form.get('code'));
      const verifier = form.get('code_verifier') ?? '';
      const challenge = createHash('sha256').update(verifier, 'ascii').digest('base64url');
      if (!issued || issued.clientId !== form.get('client_id') || issued.redirectUri !== form.get('redirect_uri') ||
          verifier.length !== 64 || challenge !== issued.challenge)
        return json(400, { error: 'invalid_grant' });
      codes.delete(form.get('code'));
      if (config.codeStatus !== 200) return json(config.codeStatus, { error: 'server_error' });
      const n = ++serial;
      const answer = config.codeAnswer ?? { access_token: 'acc-' + n, token_type: 'Bearer', expires_in: 3600, refresh_token: 'ref-' + n };
      if (answer.access_token) access.add(answer.access_token);
      if (answer.refresh_token) refreshTokens.add(answer.refresh_token);
      return json(200, answer);
    }
    if (form.get('grant_type') === 'refresh_token') {
      if (!refreshTokens.has(form.get('refresh_token')) || form.get('client_id') !== config.clientId)
        return json(400, { error: 'invalid_grant' });
      const send = () => {
        if (config.refreshStatus !== 200) return json(config.refreshStatus, { error: 'server_error' });
        const n = ++serial;
        const answer = config.refreshAnswer ?? { access_token: 'acc-' + n, token_type: 'Bearer', expires_in: 3600 };
        if (typeof answer === 'string') {
          res.writeHead(200, { 'content-type': 'application/json' });
          return res.end(answer);
        }
        if (answer.access_token) access.add(answer.access_token);
        if (answer.refresh_token) refreshTokens.add(answer.refresh_token);
        return json(200, answer);
      };
      return config.refreshDelayMs ? setTimeout(send, config.refreshDelayMs) : send();
    }
    return json(400, { error: 'unsupported_grant_type' });
  }
  if (!url.pathname.startsWith('/v1/')) return json(404, { error: 'not found' });
  const auth = req.headers.authorization ?? '';
  if (!auth.startsWith('Bearer ') || !access.has(auth.slice(7))) return json(401, { error: 'invalid token' });
  const path = url.pathname.slice(3);
  if (path === '/me') return config.meStatus === 200 ? json(200, config.me) : json(config.meStatus, {});
  if (path === '/me/player/currently-playing') {
    if (config.playingStatus !== 200) return json(config.playingStatus, {});
    if (config.playingBody !== null) {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(config.playingBody);
    }
    return config.playing === null ? empty(204) : json(200, config.playing);
  }
  if (path === '/me/library/contains') {
    if (config.containsStatus !== 200) return json(config.containsStatus, {});
    if (config.contains === '204') return empty(204);
    if (config.contains !== null) return json(200, config.contains);
    return json(200, (url.searchParams.get('uris') ?? '').split(',').map((u) => library.has(u)));
  }
  if (path === '/me/library') {
    if (config.likeStatus !== 200) return json(config.likeStatus, {});
    const uris = (url.searchParams.get('uris') ?? '').split(',');
    if (req.method === 'PUT') {
      if (req.headers['content-length'] !== '0') return json(411, {});
      uris.forEach((u) => library.add(u));
    } else if (req.method === 'DELETE') uris.forEach((u) => library.delete(u));
    else return json(405, {});
    return empty(200);
  }
  if (path === '/me/playlists') {
    const limit = Number(url.searchParams.get('limit'));
    const offset = Number(url.searchParams.get('offset'));
    let all = [];
    if (Array.isArray(config.playlists)) all = config.playlists;
    else if (config.playlists)
      for (let i = 0; i < config.playlists.count; i++)
        all.push({ id: 'p' + i, name: 'Плейлист ' + i, owner: { id: config.playlists.owner ?? 'user-1' }, collaborative: false, images: [{ url: 'https://i/' + i }] });
    return json(200, { items: all.slice(offset, offset + limit), total: all.length, limit, offset });
  }
  const m = path.match(/^\/playlists\/([^/]+)\/items$/);
  if (m && req.method === 'POST') {
    if (req.headers['content-type'] !== 'application/json; charset=utf-8') return json(415, {});
    return config.addStatus < 400 ? json(config.addStatus, { snapshot_id: 's' }) : json(config.addStatus, {});
  }
  return json(404, { error: 'not found' });
}

// How many TLS connections the clients opened, for the benchmark's reuse check.
let connections = 0;
server.on('secureConnection', () => writeFileSync(logFile + '.connections', String(++connections)));
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => writeFileSync(portFile, String(server.address().port)));
// Ends with its test run, whatever happens to the test.
setTimeout(() => process.exit(0), 600000).unref();
