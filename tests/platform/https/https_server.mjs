// The local HTTPS server of the HTTPS client's cases.
//   node https_server.mjs <key.pem> <cert.pem> <port-file> <folder>/requests.log
// Listens on 127.0.0.1 at free ports: the main one with a certificate of the trusted test CA
// (its port in <port-file>), and two whose certificates the client must refuse: one from a
// CA nobody trusts (port in stranger-port) and one of the trusted CA for another host name
// (misnamed-port). Appends {path, authorization} per request to the log. Routes:
//   /hello              200 "hello" with an x-kelvane header
//   /size/<n>           200 with a body of n bytes
//   /silent             never answers
//   /stall              200 and a body that never ends
//   /hop/<n>            302 to /hop/<n-1> (a relative Location); /hop/0 answers "arrived"
//   /slow-hop/<n>       as /hop, each answer after 400 ms
//   /to/<scheme>        302 to <scheme>://127.0.0.1:<port>/hello
//   /to-localhost/<p>   302 to https://localhost:<port>/<p>
//   /echo               200 with {path, authorization} as JSON
// Ends when its folder is gone (it cannot be killed when Wine started it) or after 2 minutes.
import { appendFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { dirname, join } from 'node:path';

const [key, cert, portFile, logFile] = process.argv.slice(2);
const dir = dirname(logFile);
let port = 0;

const handler = (req, res) => {
  const url = new URL(req.url, 'https://127.0.0.1');
  const path = url.pathname;
  appendFileSync(logFile, JSON.stringify({ path, authorization: req.headers.authorization ?? null }) + '\n');
  const text = (status, body, headers = {}) => {
    res.writeHead(status, { 'content-type': 'text/plain', ...headers });
    res.end(body);
  };
  const redirect = (location) => text(302, 'moved', { location });
  let m;
  if (path === '/hello') return text(200, 'hello', { 'X-Kelvane': ' Yes ' });
  if ((m = path.match(/^\/size\/(\d+)$/))) return text(200, Buffer.alloc(Number(m[1]), 0x61));
  if (path === '/silent') return;
  if (path === '/stall') {
    res.writeHead(200, { 'content-type': 'text/plain' });
    return res.write('partial');
  }
  if ((m = path.match(/^\/(slow-)?hop\/(\d+)$/))) {
    const n = Number(m[2]);
    const answer = () => (n === 0 ? text(200, 'arrived') : redirect(`${n - 1}`));
    return m[1] ? setTimeout(answer, 400) : answer();
  }
  if ((m = path.match(/^\/to\/([a-z]+)$/))) return redirect(`${m[1]}://127.0.0.1:${port}/hello`);
  if ((m = path.match(/^\/to-localhost\/(.*)$/))) return redirect(`https://localhost:${port}/${m[1]}`);
  if (path === '/echo')
    return text(200, JSON.stringify({ path, authorization: req.headers.authorization ?? null }), {
      'content-type': 'application/json',
    });
  text(404, 'no such route');
};

const listen = (keyFile, certFile) =>
  new Promise((resolve) => {
    const server = createServer({ key: readFileSync(keyFile), cert: readFileSync(certFile) }, handler);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });

const stranger = await listen(join(dir, 'stranger.key'), join(dir, 'stranger.pem'));
const misnamed = await listen(join(dir, 'misnamed.key'), join(dir, 'misnamed.pem'));
port = await listen(key, cert);
writeFileSync(join(dir, 'stranger-port'), String(stranger));
writeFileSync(join(dir, 'misnamed-port'), String(misnamed));
writeFileSync(portFile, String(port));

setInterval(() => existsSync(portFile) || process.exit(0), 250);
setTimeout(() => process.exit(0), 120000);
