// A local HTTPS server standing in for the usage service in tests.
//   node usage_server.mjs <key.pem> <cert.pem> <port-file> <log-file>
// Listens on 127.0.0.1 at a free port, writes the port to <port-file>, and appends one JSON
// line per request ({path, headers}) to <log-file>. The bearer token picks the answer:
//   ok           200 with a full usage body
//   s401, s500   that status
//   s429         429 without retry-after; s429-<v>: with retry-after <v>
//   notjson      200 with a body that is no JSON
//   big          200 with a body of 11 MiB
//   slow         200, but the body never ends
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';

const [key, cert, portFile, logFile] = process.argv.slice(2);

const usage = {
  five_hour: { utilization: 42.5, resets_at: '2025-03-01T12:00:00Z' },
  seven_day: { utilization: 7, resets_at: '2025-03-01T12:00:00.250+02:00' },
  limits: [
    { kind: 'weekly_scoped', scope: { model: {} }, percent: 99 },
    { kind: 'weekly_scoped', scope: { model: { display_name: 'Opus' } }, percent: 12, resets_at: '2025-03-01' },
  ],
};

const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (req, res) => {
  appendFileSync(logFile, JSON.stringify({ path: req.url, headers: req.headers }) + '\n');
  const auth = req.headers.authorization ?? '';
  const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
  const json = (status, body, headers = {}) => {
    res.writeHead(status, { 'content-type': 'application/json', ...headers });
    res.end(JSON.stringify(body));
  };
  if (token === 'ok') return json(200, usage);
  if (token === 's401') return json(401, { error: 'unauthorized' });
  if (token === 's500') return json(500, { error: 'oops' });
  if (token === 's429') return json(429, { error: 'slow down' });
  if (token.startsWith('s429-')) return json(429, {}, { 'retry-after': token.slice(5) });
  if (token === 'notjson') {
    res.writeHead(200, { 'content-type': 'text/plain' });
    return res.end('<html>not json</html>');
  }
  if (token === 'big') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(Buffer.alloc(11 * 1024 * 1024, 0x20));
  }
  if (token === 'slow') {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.write('{');
  }
  json(400, { error: 'unknown token' });
});
server.keepAliveTimeout = 60000;
server.listen(0, '127.0.0.1', () => writeFileSync(portFile, String(server.address().port)));
// Ends with its test run, whatever happens to the test.
setTimeout(() => process.exit(0), 120000).unref();
