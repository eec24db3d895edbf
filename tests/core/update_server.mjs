// A local HTTPS update server for the updater's tests.
//   node update_server.mjs <key.pem> <cert.pem> <port-file> <routes.json>
// Listens on 127.0.0.1 at a free port and writes the port to <port-file>. Each request reads
// <routes.json> again: { "<path>": route }, where a route is
//   status     the status code (200)
//   body       the body as text, or file: the path of a file whose bytes are the body
//   headers    [[name, value], ...] written as they are
//   length     false: no Content-Length (the body ends with the connection); a text: that
//              Content-Length header instead of the body's length
//   chunks     the body in this many pieces, `delay_ms` apart (1, no delay)
//   stall      true: after the first piece nothing more comes
// An unknown path answers 404. The answer is written by hand, so every header is as given.
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:tls';

const [key, cert, portFile, routesFile] = process.argv.slice(2);

const reasons = { 200: 'OK', 404: 'Not Found', 500: 'Internal Server Error' };

function answer(socket, path) {
  let routes = {};
  try {
    routes = JSON.parse(readFileSync(routesFile, 'utf8'));
  } catch {
    routes = {};
  }
  const route = routes[path] ?? { status: 404, body: 'not found' };
  const status = route.status ?? 200;
  const body = route.file ? readFileSync(route.file) : Buffer.from(route.body ?? '', 'utf8');
  let head = `HTTP/1.1 ${status} ${reasons[status] ?? 'Whatever'}\r\nConnection: close\r\n`;
  for (const [name, value] of route.headers ?? []) head += `${name}: ${value}\r\n`;
  if (typeof route.length === 'string') head += `Content-Length: ${route.length}\r\n`;
  else if (route.length !== false) head += `Content-Length: ${body.length}\r\n`;
  socket.write(head + '\r\n');
  const chunks = Math.max(1, route.chunks ?? 1);
  const size = Math.ceil(body.length / chunks) || 0;
  let at = 0;
  const next = () => {
    if (socket.destroyed) return;
    if (at >= body.length) return socket.end();
    const piece = body.subarray(at, at + size);
    at += size;
    socket.write(piece);
    if (route.stall) return;
    setTimeout(next, route.delay_ms ?? 0);
  };
  next();
}

const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (socket) => {
  let data = '';
  socket.on('data', (d) => {
    data += d.toString('latin1');
    const end = data.indexOf('\r\n\r\n');
    if (end < 0) return;
    const path = data.split(' ')[1] ?? '/';
    data = '';
    answer(socket, path);
  });
  socket.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => writeFileSync(portFile, String(server.address().port)));
// Ends with its test run, whatever happens to the test.
setTimeout(() => process.exit(0), 300000).unref();
