// Nothing a test starts leaves the machine: the harness gives the program proxy variables that
// point at loopback, and the usage poller, woken by a new token, asks only there.
import { readFileSync } from 'node:fs';
import { createServer, type Server, type Socket } from 'node:net';
import { connect } from 'node:net';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { BridgeClient, CHROMIUM, CLOSED_PROXY, offlineEnv, Program, Screen, waitUntil, WAIT_MS } from './program-support';

let browser: Browser | undefined;
const programs: Program[] = [];
const servers: Server[] = [];
const sockets: Socket[] = [];

afterAll(async () => {
  await browser?.close();
  for (const p of programs) await p.stop();
  for (const s of sockets) s.destroy();
  for (const s of servers) s.close();
});

/** The environment a running process was started with, by its pid. */
function environOf(pid: number): Record<string, string> {
  const out: Record<string, string> = {};
  for (const entry of readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0')) {
    const eq = entry.indexOf('=');
    if (eq > 0) out[entry.slice(0, eq)] = entry.slice(eq + 1);
  }
  return out;
}

describe('a harness run', () => {
  it('gives the program proxies at a closed loopback port and its updates at loopback', async () => {
    const program = await Program.start();
    programs.push(program);
    const env = environOf(program.pid);
    for (const name of ['https_proxy', 'HTTPS_PROXY', 'http_proxy', 'ALL_PROXY']) expect(env[name]).toBe(CLOSED_PROXY);
    expect(env.NO_PROXY).toBe('127.0.0.1,localhost,::1');
    expect(new URL(env.KELVANE_UPDATE_URL).hostname).toBe('127.0.0.1');
    // The port is closed: a request through it fails at once instead of reaching anything.
    const refused = await new Promise<string>((resolve) => {
      const s = connect(Number(new URL(CLOSED_PROXY).port), '127.0.0.1');
      s.once('connect', () => (s.destroy(), resolve('connected')));
      s.once('error', (e: NodeJS.ErrnoException) => resolve(e.code ?? 'error'));
    });
    expect(refused).toBe('ECONNREFUSED');
    await program.stop();
  });

  it('the usage poller woken by a token asks only loopback', async () => {
    // A proxy of the test's own in place of the closed port, to see what the poller asks for.
    const asked: string[] = [];
    const proxy = createServer((socket) => {
      sockets.push(socket);
      let head = '';
      socket.setEncoding('latin1');
      socket.on('data', (chunk: string) => {
        head += chunk;
        const end = head.indexOf('\r\n');
        if (end >= 0 && !asked.includes(head.slice(0, end))) {
          asked.push(head.slice(0, end));
          socket.end('HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n');
        }
      });
    });
    servers.push(proxy);
    await new Promise<void>((resolve) => proxy.listen(0, '127.0.0.1', resolve));
    const address = proxy.address();
    if (!address || typeof address === 'string') throw new Error('no proxy port');
    const here = `http://127.0.0.1:${address.port}`;
    const proxies = Object.fromEntries(
      Object.entries(offlineEnv()).map(([k, v]) => [k, v === CLOSED_PROXY ? here : v]),
    );

    // The widget reads the token the user typed in (not Claude Code's own).
    const program = await Program.start({ env: proxies, settings: { claude: { source: 'token' } } });
    programs.push(program);
    browser = await chromium.launch(CHROMIUM);
    const context = await browser.newContext();
    const screen = await Screen.open(context, program);
    const client = await BridgeClient.open(context, program);
    await client.connect('popup', await screen.viewPath('popup'));
    const reply = await client.request('popup', 'claude_set_token', { token: 'e2e-not-a-real-token' });
    expect(reply).toEqual({ ok: null });

    // The poller keeps a gap of 15 s after the failed try of its start (no token then).
    await waitUntil('the poller to ask through the proxy', async () => asked.length > 0, 15_000 + 2 * WAIT_MS);
    // Through the loopback proxy only, for the endpoint it was built to ask; the token never
    // travels in the clear.
    expect(asked.every((line) => /^CONNECT [^ ]+:443 HTTP\/1\.1$/.test(line))).toBe(true);
    expect(asked.join('\n')).not.toContain('e2e-not-a-real-token');
    await program.stop();
  }, 180_000);
});
