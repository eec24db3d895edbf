// The desktop scripts/run makes (scripts/standin-desktop.mjs): on a fresh system the network
// log's DNS switch works through a consent prompt the user answers on the virtual screen,
// and the log then shows what the stand-in's programs look up and where they connect; the
// Recycle Bin holds an item and the block list the seeded block.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type Frame } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, CHROMIUM, Program, repo, Screen, WAIT_MS } from './program-support';

const SEEDER = path.join(repo, 'scripts/standin-desktop.mjs');
const CHANNEL = 'eventlog/Microsoft-Windows-DNS-Client%2FOperational/channel.json';

let program: Program;
let programs: ChildProcess;
let browser: Browser;
let screen: Screen;
let bridge: BridgeClient;
let netlog: Frame;

beforeAll(async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  const sim = path.join(root, 'sim');
  const profile = path.join(sim, 'Users', 'user');
  const env = {
    USERPROFILE: profile,
    APPDATA: path.join(profile, 'AppData', 'Roaming'),
    LOCALAPPDATA: path.join(profile, 'AppData', 'Local'),
    TMPDIR: path.join(profile, 'AppData', 'Local', 'Temp'),
    SystemRoot: path.join(sim, 'Windows'),
  };
  mkdirSync(env.TMPDIR, { recursive: true });
  // As scripts/run leaves the root before the program starts.
  execFileSync(process.execPath, [SEEDER, 'seed', sim], { env: { ...process.env, ...env } });
  writeFileSync(path.join(sim, 'consent'), 'ask\n');
  program = await Program.start({ root, env });
  programs = spawn(process.execPath, [SEEDER, 'play', sim, String(program.pid)], {
    env: { ...process.env, ...env, KELVANE_SIM_ROOT: sim },
    stdio: 'ignore',
  });

  browser = await chromium.launch(CHROMIUM);
  const ctx = await browser.newContext({ viewport: { width: 1600, height: 900 } });
  screen = await Screen.open(ctx, program);
  bridge = await BridgeClient.open(ctx, program);
  await bridge.connect('popup', await screen.viewPath('popup'));
  expect(await bridge.request('popup', 'netlog_open')).toEqual({ ok: null });
  netlog = await screen.readyFrame('netlog');
}, 180_000);

afterAll(async () => {
  programs?.kill('SIGTERM');
  await browser?.close();
  await program?.stop();
});

const rows = () => netlog.locator('.body .row').count();

describe('the stand-in desktop of scripts/run', () => {
  it('switches the DNS log on after the user allows it on the screen, and shows the programs at work', async () => {
    const channel = path.join(program.sim, CHANNEL);
    const banner = netlog.locator('.banner');
    await banner.waitFor({ timeout: WAIT_MS });
    expect(existsSync(channel)).toBe(false); // never written to, yet there

    await banner.locator('button').click();
    const prompt = screen.page.locator('#consent');
    await prompt.waitFor({ timeout: WAIT_MS });
    expect(await prompt.locator('.program').innerText()).toBe('wevtutil.exe');
    await prompt.getByRole('button', { name: 'Да' }).click();
    await expect.poll(() => prompt.count()).toBe(0);

    await expect.poll(() => banner.count()).toBe(0);
    expect(JSON.parse(readFileSync(channel, 'utf8'))).toEqual({ enabled: true });
    await expect.poll(rows).toBeGreaterThan(0);
    expect(await netlog.locator('.body').innerText()).toMatch(/firefox|Telegram|Spotify|Code|svchost/);

    await netlog.locator('[data-tab="conns"]').click();
    await expect.poll(rows).toBeGreaterThan(0);
    await netlog.locator('[data-tab="blocked"]').click();
    await expect.poll(() => netlog.locator('.body').innerText()).toContain('ads.tracker.example');
  });

  it('has an item in the Recycle Bin', async () => {
    await expect
      .poll(async () => {
        const r = (await bridge.request('popup', 'hub_get', { topic: 'recycle-bin' })) as { ok?: { items?: number } };
        return r.ok?.items ?? 0;
      })
      .toBe(1);
  });
});
