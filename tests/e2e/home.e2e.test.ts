// The Home page of the real program's settings window and the update it installs: a local
// HTTPS update server with a test CA (trusted through the stand-in's certificate store), an
// installer signed by minisign with a test key (the stand-in's updater.pub), the check, the
// offer, the download's progress and the installer's start, after which the program has
// ended with code 0, Explorer's icons shown and no bar registered.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type Frame } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CHROMIUM, Program, Screen, WAIT_MS, waitUntil } from './program-support';

const shots = '/tmp/kelvane-home-shots';
const INSTALLER_BYTES = 3 * 1024 * 1024;
const CHUNKS = 30;

let dir = '';
let server: Server | undefined;
let base = '';
let program: Program | undefined;
let browser: Browser | undefined;
let screen: Screen;
let settings: Frame;
let manifestRequests = 0;

function sh(cmd: string, args: string[]): void {
  execFileSync(cmd, args, { cwd: dir, stdio: 'ignore' });
}

// The CA, the server's certificate, the key pair and the signed installer, made now.
function makePeers(): void {
  dir = mkdtempSync(path.join(tmpdir(), 'kvh-'));
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  sh('openssl', [
    'req',
    '-x509',
    ...ec,
    '-keyout',
    'ca.key',
    '-out',
    'ca.pem',
    '-days',
    '2',
    '-subj',
    '/CN=kelvane-e2e-ca',
  ]);
  sh('openssl', ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
  writeFileSync(path.join(dir, 'san.ext'), 'subjectAltName=IP:127.0.0.1\n');
  sh(
    'openssl',
    ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial'].concat([
      '-out',
      'server.pem',
      '-days',
      '2',
      '-extfile',
      'san.ext',
    ]),
  );
  sh('minisign', ['-G', '-W', '-p', 'updater.pub', '-s', 'updater.key']);
  const installer = Buffer.alloc(INSTALLER_BYTES, 0x41);
  installer.write('MZ', 0, 'latin1');
  writeFileSync(path.join(dir, 'setup.exe'), installer);
  sh('minisign', ['-S', '-s', 'updater.key', '-m', 'setup.exe']);
}

async function startServer(): Promise<void> {
  const installer = readFileSync(path.join(dir, 'setup.exe'));
  const signature = readFileSync(path.join(dir, 'setup.exe.minisig')).toString('base64');
  const s = createServer(
    { key: readFileSync(path.join(dir, 'server.key')), cert: readFileSync(path.join(dir, 'server.pem')) },
    (req, res) => {
      if (req.url === '/latest.json') {
        manifestRequests++;
        const manifest = {
          version: '0.2.0',
          notes: 'Новые темы бара\n<b>Разметка</b> остаётся текстом\nБыстрее открываются панели\nЧетвёртое\nПятое',
          pub_date: '2026-12-20T10:00:00+03:00',
          platforms: { 'windows-x86_64': { url: `${base}/setup.exe`, signature } },
        };
        // A moment's delay, so the page's checking state can be seen.
        setTimeout(() => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(manifest)), 700);
        return;
      }
      if (req.url === '/setup.exe') {
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': installer.length });
        const size = Math.ceil(installer.length / CHUNKS);
        let at = 0;
        const next = () => {
          if (at >= installer.length) return void res.end();
          res.write(installer.subarray(at, at + size));
          at += size;
          setTimeout(next, 120);
        };
        return next();
      }
      res.writeHead(404).end();
    },
  );
  await new Promise<void>((resolve) => s.listen(0, '127.0.0.1', resolve));
  server = s;
  const address = s.address();
  base = `https://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
}

const twentyOne = Array.from({ length: 21 }, (_, i) => ({ id: `note-${i}`, x: 40 + i * 4, y: 40 }));

beforeAll(async () => {
  mkdirSync(shots, { recursive: true });
  makePeers();
  await startServer();
  // The stand-in root is made by Program.start; the CA and the key go in before the start.
  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  mkdirSync(path.join(root, 'sim', 'certs'), { recursive: true });
  copyFileSync(path.join(dir, 'ca.pem'), path.join(root, 'sim', 'certs', 'update-ca.pem'));
  copyFileSync(path.join(dir, 'updater.pub'), path.join(root, 'sim', 'updater.pub'));
  program = await Program.start({
    root,
    settings: {
      bar_mode: { '1920,0': 'off' },
      bar_theme: { preset: 'drop' },
      widgets: { '0,0': twentyOne.slice(0, 20), '1920,0': twentyOne.slice(20) },
    },
    env: { KELVANE_UPDATE_URL: `${base}/latest.json` },
  });
  browser = await chromium.launch(CHROMIUM);
  const context = await browser.newContext({ viewport: { width: 1800, height: 1000 }, deviceScaleFactor: 2 });
  screen = await Screen.open(context, program);
  const bar = await screen.readyFrame('bar-0');
  await bar.locator('.bar').waitFor({ timeout: WAIT_MS });
  await screen
    .box('bar-0')
    .locator('iframe')
    .evaluate((el) => (el as HTMLIFrameElement).contentWindow!.focus());
  await screen.page.keyboard.press('ContextMenu');
  await screen.box('settings').waitFor({ state: 'attached', timeout: WAIT_MS });
  settings = await screen.readyFrame('settings');
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
  server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const status = () => settings.locator('[data-update-status]');
const shot = (name: string) =>
  settings.locator('.settings-view').screenshot({ path: path.join(shots, `home-${name}.png`) });

function explorerIconsHidden(): boolean {
  const file = path.join(program!.sim, 'explorer.json');
  if (!existsSync(file)) return false;
  const flags = (JSON.parse(readFileSync(file, 'utf8')) as { folder_flags?: number }).folder_flags ?? 0;
  return (flags & 0x1000) !== 0;
}

function appBars(): unknown[] {
  const file = path.join(program!.sim, 'appbars.json');
  if (!existsSync(file)) return [];
  const data = JSON.parse(readFileSync(file, 'utf8')) as { bars?: unknown[] };
  return data.bars ?? [];
}

describe('the home page', () => {
  it('summarises every page, with the version and what is new', async () => {
    await settings.locator('section[data-page="home"]').waitFor({ timeout: WAIT_MS });
    await expect.poll(() => settings.locator('[data-version]').textContent()).toBe('v0.1.0');
    const tile = (id: string) => settings.locator(`[data-tile="${id}"] .tile-state`);
    await expect.poll(() => tile('bar').textContent()).toBe('На 1 из 2 · разные режимы · тема «Капля»');
    await expect.poll(() => tile('widgets').textContent()).toBe('21 виджет на столе');
    await expect.poll(() => tile('general').textContent()).toBe('Акцент: Небо');
    await expect.poll(() => settings.locator('[data-news] li').count()).toBe(4);
    await expect.poll(() => settings.locator('[data-news-toggle]').textContent()).toBe('Показать всё · ещё 19');
    await shot('start');
    await settings.locator('[data-news-toggle]').click();
    await expect.poll(() => settings.locator('[data-news] li').count()).toBe(23);
    await expect.poll(() => settings.locator('[data-news-toggle]').textContent()).toBe('Свернуть');
    await settings.locator('[data-news-toggle]').click();
    await expect.poll(() => settings.locator('[data-news] li').count()).toBe(4);
    // A tile opens its page.
    await settings.locator('[data-tile="general"]').click();
    await expect.poll(() => settings.locator('.settings-view h1').textContent()).toBe('Общие');
    await settings.locator('.nav-row[data-page="home"]').click();
    await settings.locator('section[data-page="home"]').waitFor({ timeout: WAIT_MS });
  });

  it('checks, offers 0.2.0, downloads with progress and starts the installer', async () => {
    await expect.poll(() => explorerIconsHidden(), { timeout: WAIT_MS }).toBe(true);
    expect(appBars().length).toBeGreaterThan(0);
    const button = settings.getByRole('button', { name: 'Проверить' });
    await button.click();
    await expect.poll(() => status().textContent()).toContain('Проверяю…');
    expect(await button.isDisabled()).toBe(true);
    await expect.poll(() => status().textContent()).toBe('Вышла версия 0.2.0, у вас 0.1.0.');
    expect(await settings.locator('.notes li').allTextContents()).toEqual([
      'Новые темы бара',
      '<b>Разметка</b> остаётся текстом',
      'Быстрее открываются панели',
    ]);
    expect(await settings.locator('.notes b').count()).toBe(0);
    await expect.poll(() => settings.getByText('и ещё 2').count()).toBe(1);
    await shot('offer');

    await settings.getByRole('button', { name: 'Установить и перезапустить' }).click();
    await expect
      .poll(() => status().textContent())
      .toMatch(/^Скачиваю v0\.2\.0: \d+\.\d из 3\.0 МБ… Kelvane перезапустится сама\.$/);
    await settings.locator('[data-update-bar]').waitFor({ timeout: WAIT_MS });
    await shot('download');

    // The installer started: the program ends with 0 and gives the desktop back.
    await waitUntil('the program to end', () => program!.ended(), WAIT_MS);
    expect(program!.proc.exitCode).toBe(0);
    expect(explorerIconsHidden()).toBe(false);
    expect(appBars()).toEqual([]);
    const start = program!.calls().filter((c) => c.name === 'ShellExecuteW');
    expect(start).toHaveLength(1);
    expect(start[0].args[0]).toBe('open');
    expect(start[0].args[1]).toMatch(/Kelvane_0\.2\.0_x64-setup\.exe$/);
    expect(start[0].args[2]).toBe('/P /UPDATE /R /ARGS');
    expect(readFileSync(start[0].args[1]).length).toBe(INSTALLER_BYTES);
    expect(manifestRequests).toBe(1);
  });
});
