// The Spotify sign-in in the running program: `spotify_login` over the bridge opens the
// authorize address through the shell (the stand-in records the ShellExecuteW call), the
// test's Chromium opens that address against a local fake of the service, follows its
// redirect to the program's listener on 127.0.0.1:43821 and shows the result page. The
// program reaches the fake through the stand-in's host map and trusts it through the
// stand-in's certificate store; Chromium reaches it through its own host rules.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, CHROMIUM, Program, Screen, repo, waitUntil, type Reply } from './program-support';

let program: Program | undefined;
let browser: Browser | undefined;
let fake: ChildProcess | undefined;
let context: BrowserContext;
let client: BridgeClient;
let port = 0;
let fakeDir = '';

const AUTHORIZE = 'https://accounts.spotify.com/authorize?';

/** Changes the fake's behaviour (its own control address, not part of the service). */
function configure(change: Record<string, unknown>): Promise<void> {
  return new Promise((resolve, reject) => {
    const body = JSON.stringify(change);
    const req = request(
      { host: '127.0.0.1', port, path: '/__config', method: 'POST', ca: readFileSync(path.join(fakeDir, 'ca.pem')) },
      (res) => {
        res.resume();
        res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`config: ${res.statusCode}`))));
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

/** The authorize addresses the program asked the shell to open, oldest first. */
function openedAddresses(): string[] {
  return (program?.calls() ?? [])
    .filter((c) => c.name === 'ShellExecuteW' && (c.args[1] ?? '').startsWith(AUTHORIZE))
    .map((c) => c.args[1]);
}

beforeAll(async () => {
  fakeDir = mkdtempSync(path.join(tmpdir(), 'kvsp-'));
  const script = [
    'set -e',
    'openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=kelvane-e2e-ca',
    'openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1',
    "printf 'subjectAltName=IP:127.0.0.1,DNS:accounts.spotify.com,DNS:api.spotify.com\\n' > san.ext",
    'openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile san.ext',
  ].join('; ');
  execFileSync('sh', ['-c', script], { cwd: fakeDir, stdio: 'ignore' });
  const portFile = path.join(fakeDir, 'port');
  fake = spawn(
    'node',
    [
      path.join(repo, 'tests/media/spotify_server.mjs'),
      path.join(fakeDir, 'server.key'),
      path.join(fakeDir, 'server.pem'),
      portFile,
      path.join(fakeDir, 'requests.log'),
    ],
    { stdio: 'ignore' },
  );
  port = await waitUntil('the fake service', () => existsSync(portFile) && Number(readFileSync(portFile, 'utf8')));

  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  mkdirSync(path.join(root, 'sim', 'certs'), { recursive: true });
  copyFileSync(path.join(fakeDir, 'ca.pem'), path.join(root, 'sim', 'certs', 'spotify-test-ca.pem'));
  writeFileSync(
    path.join(root, 'sim', 'hosts'),
    `accounts.spotify.com 127.0.0.1:${port}\napi.spotify.com 127.0.0.1:${port}\n`,
  );
  program = await Program.start({ root, dataFiles: { 'spotify.json': JSON.stringify({ client_id: 'client-1' }) } });
  browser = await chromium.launch({
    ...CHROMIUM,
    args: [
      ...CHROMIUM.args,
      // The service's names go to the local fake, every other name to nowhere; straight, not
      // through the closed proxy the harness sets for everything else.
      `--host-resolver-rules=MAP accounts.spotify.com 127.0.0.1:${port}, MAP api.spotify.com 127.0.0.1:${port}, ` +
        'MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
      '--no-proxy-server',
    ],
  });
  context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 900, height: 700 } });
  const screen = await Screen.open(context, program);
  client = await BridgeClient.open(context, program);
  await client.connect('popup', await screen.viewPath('popup'));
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
  fake?.kill('SIGTERM');
});

async function status(): Promise<Record<string, unknown>> {
  const reply = (await client.request('popup', 'hub_get', { topic: 'spotify' })) as { ok?: Record<string, unknown> };
  return reply.ok ?? {};
}

describe('the Spotify sign-in', () => {
  it('lands on the success page with the account and connects the program', async () => {
    expect(await status()).toMatchObject({ client_id: 'client-1', connected: false, user: null });
    const login = client.request('popup', 'spotify_login') as Promise<Reply>;
    const url = await waitUntil('the authorize address opened', () => openedAddresses()[0]);
    const page = await context.newPage();
    await page.goto(url);
    await expect.poll(() => page.locator('h1').textContent()).toBe('Готово');
    await expect.poll(() => page.locator('.user').textContent()).toBe('Вы вошли как Тест & <Друг>');
    expect(page.url()).toMatch(/^http:\/\/127\.0\.0\.1:43821\/callback\?code=/);
    await page.screenshot({ path: '/tmp/kelvane-spotify-signed-in.png' });
    expect(await login).toEqual({ ok: null });
    await expect.poll(status).toMatchObject({ client_id: 'client-1', connected: true, user: 'Тест & <Друг>' });
    // The tokens are on disk only in their protected form.
    const stored = readFileSync(path.join(program!.dataDir, 'spotify.json'), 'utf8');
    expect(stored).not.toMatch(/"acc-|"ref-/);
    await page.close();
  });

  it('shows the cancelled page when the user refuses access', async () => {
    await configure({ deny: true });
    const login = client.request('popup', 'spotify_login') as Promise<Reply>;
    const url = await waitUntil('a second authorize address', () => openedAddresses()[1]);
    const page = await context.newPage();
    await page.goto(url);
    await expect.poll(() => page.locator('h1').textContent()).toBe('Вход отменён');
    expect(await page.locator('.user').count()).toBe(0);
    await page.screenshot({ path: '/tmp/kelvane-spotify-denied.png' });
    expect(await login).toEqual({ err: 'Spotify: access_denied' });
    expect(await status()).toMatchObject({ connected: true });
    await page.close();
  });
});
