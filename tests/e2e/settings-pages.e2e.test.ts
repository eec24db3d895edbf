// The settings window's service and widgets pages in the running program: the Claude page
// against the real claude_* commands (a Claude Code credentials file under USERPROFILE, a
// token saved to claude.json, a process named claude.exe, another program's window from the
// stand-in's windows.json), Spotify's guide and login start from the real commands, Codex and
// OpenCode from test topics, and the widgets page placing widgets on two monitors with the
// players and outputs of the stand-in's media.json and audio.json. The page's bridge goes
// through Playwright's WebSocket route, which records every command the window sends.
import { spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Frame } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CHROMIUM, Program, repo, Screen, waitUntil, WAIT_MS } from './program-support';

const VIEWPORT = { width: 1800, height: 1000 };
const shots = path.join(repo, 'test-results');
const XSS = '<img src=x onerror=alert(1)>';

let program: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext;
let screen: Screen;
let settings: Frame;
let fixtures = '';
let sleeper: ChildProcess | undefined;
let settingsToken = '';
const sent: { cmd: string; args: Record<string, unknown>; at: number }[] = [];

const TOPICS = {
  codex: {
    session: { pct: 35, resets: 0, window: 300 },
    week: { pct: 72, resets: 0, window: 10080 },
    model: null,
    updated: Date.now(),
    error: null,
    next: 0,
    paused: false,
    plan: 'plus',
    reset: true,
  },
  opencode: {
    today: { answers: 3, input: 1000, output: 500, cache: 0, cost: 0.42 },
    week: { answers: 9, input: 9000, output: 1000, cache: 0, cost: 2.5 },
    month: { answers: 30, input: 900_000, output: 100_000, cache: 0, cost: 120 },
    models: [],
    last_at: Date.now(),
    last_model: 'claude-sonnet',
    error: null,
    paused: false,
  },
};

const SETTINGS = {
  widgets: { '0,0': [], '1920,0': [{ id: 'calendar', x: 10, y: 10 }], '-1280,0': [{ id: 'clock', x: 1, y: 1 }] },
  widget_opts: { music: { tint: false, device: 'gone' } },
  claude: { source: 'auto', show: 'app', apps: ['claude.exe'] },
};

async function openSettingsFrom(on: Screen): Promise<Frame> {
  const bar = await on.readyFrame('bar-0');
  await bar.locator('.bar').waitFor({ timeout: WAIT_MS });
  await on
    .box('bar-0')
    .locator('iframe')
    .evaluate((el) => (el as HTMLIFrameElement).contentWindow!.focus());
  await on.page.keyboard.press('ContextMenu');
  await on.box('settings').waitFor({ state: 'attached', timeout: WAIT_MS });
  return on.readyFrame('settings');
}

async function openPage(id: string): Promise<void> {
  await settings.locator(`.nav-row[data-page="${id}"]`).click();
  await settings.locator(`section[data-page="${id}"]`).waitFor({ timeout: WAIT_MS });
}

async function shot(name: string): Promise<void> {
  mkdirSync(shots, { recursive: true });
  await settings.locator('.settings-view').screenshot({ path: path.join(shots, `settings-page-${name}.png`) });
}

const count = (cmd: string, from = 0) => sent.slice(from).filter((s) => s.cmd === cmd).length;

beforeAll(async () => {
  fixtures = mkdtempSync(path.join(tmpdir(), 'kvsp-'));
  const home = path.join(fixtures, 'home');
  mkdirSync(path.join(home, '.claude'), { recursive: true });
  writeFileSync(
    path.join(home, '.claude', '.credentials.json'),
    JSON.stringify({ claudeAiOauth: { accessToken: 'e2e-not-a-real-token' } }),
  );
  // Another program's window whose executable is a real file, so its icon can be made.
  const apps = path.join(fixtures, 'apps');
  mkdirSync(apps);
  copyFileSync('/bin/true', path.join(apps, 'Cursor.exe'));
  const topics = path.join(fixtures, 'topics.json');
  writeFileSync(topics, JSON.stringify(TOPICS));
  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  mkdirSync(path.join(root, 'sim'), { recursive: true });
  // The players and outputs of the stand-in's media and audio models, read by the real threads.
  const sources = ['Spotify.exe', 'Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic', 'chrome.exe', XSS];
  writeFileSync(
    path.join(root, 'sim', 'media.json'),
    JSON.stringify({
      sessions: sources.map((source, i) => ({ id: `p${i}`, source, title: `Трек ${i}`, artist: '', status: 4 })),
      current: 'p0',
    }),
  );
  writeFileSync(
    path.join(root, 'sim', 'audio.json'),
    JSON.stringify({
      devices: [
        { id: 'spk', name: 'Динамики (Realtek Audio)', form: 1, level: 0.5, muted: false, sessions: [] },
        { id: 'hp', name: 'Наушники (USB Audio)', form: 3, level: 0.3, muted: false, sessions: [] },
      ],
      default: 'spk',
    }),
  );
  writeFileSync(
    path.join(root, 'sim', 'windows.json'),
    JSON.stringify({
      windows: [
        {
          class: 'Chrome_WidgetWin_1',
          title: 'main.ts — Cursor',
          exe: path.join(apps, 'Cursor.exe'),
          monitor: 1,
          maximised: true,
        },
      ],
    }),
  );
  program = await Program.start({
    root,
    settings: SETTINGS,
    env: { USERPROFILE: home, KELVANE_TEST_TOPICS: topics },
  });
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 2 });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.origin });
  await context.routeWebSocket(/\/bridge/, (ws) => {
    const server = ws.connectToServer();
    const token = new URL(ws.url()).searchParams.get('view') ?? '';
    ws.onMessage((message) => {
      if (typeof message === 'string' && token === settingsToken) {
        const frame = JSON.parse(message) as { cmd?: string; args?: Record<string, unknown> };
        if (frame.cmd) sent.push({ cmd: frame.cmd, args: frame.args ?? {}, at: Date.now() });
      }
      server.send(message);
    });
  });
  screen = await Screen.open(context, program);
  void screen.viewPath('settings').then(
    (p) => (settingsToken = new URL(p, 'http://x').searchParams.get('view') ?? ''),
    () => {},
  );
  settings = await openSettingsFrom(screen);
  settingsToken = new URL(await screen.viewPath('settings'), 'http://x').searchParams.get('view') ?? '';
});

afterAll(async () => {
  sleeper?.kill('SIGKILL');
  await browser?.close();
  await program?.stop();
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

describe('the Claude page', () => {
  it('finds the Claude Code login, lists another window, and lights a running claude.exe', async () => {
    await openPage('claude');
    await expect
      .poll(() => settings.locator('[data-login-found]').textContent(), { timeout: WAIT_MS })
      .toBe('✓ вход найден');
    const chip = settings.locator('[data-app="claude.exe"] .dot');
    await expect.poll(() => chip.getAttribute('title'), { timeout: WAIT_MS }).toBe('Не запущено');
    // A process whose executable is named claude.exe, found by the next poll.
    const exe = path.join(fixtures, 'claude.exe');
    copyFileSync('/bin/sleep', exe);
    sleeper = spawn(exe, ['600'], { stdio: 'ignore' });
    const started = Date.now();
    await expect.poll(() => chip.getAttribute('title'), { timeout: WAIT_MS, intervals: [100] }).toBe('Открыто сейчас');
    expect(Date.now() - started).toBeLessThan(3000 + 2000);

    await settings.locator('[data-pick-open]').click();
    const cursor = settings.locator('[data-window-app="cursor.exe"]');
    await cursor.waitFor({ timeout: WAIT_MS });
    await expect.poll(() => cursor.locator('img').count(), { timeout: WAIT_MS }).toBe(1);
    await shot('claude-apps');
    await cursor.click();
    await settings.locator('[data-app="cursor.exe"]').waitFor({ timeout: WAIT_MS });
    await expect.poll(() => settings.locator('[data-window-apps]').textContent()).toContain('Других окон сейчас нет.');
    await expect
      .poll(() => (program!.settingsFile()?.claude as Record<string, unknown> | undefined)?.apps)
      .toEqual(['claude.exe', 'cursor.exe']);
    // Typed again, Cursor adds nothing; a name without a dot gets ".exe".
    const typedFrom = sent.length;
    const field = settings.locator('[data-field="app"]');
    await field.fill('Cursor');
    await field.press('Enter');
    await field.fill('Code');
    await field.press('Enter');
    await expect
      .poll(() => (program!.settingsFile()?.claude as Record<string, unknown> | undefined)?.apps)
      .toEqual(['claude.exe', 'cursor.exe', 'code.exe']);
    expect(count('settings_set', typedFrom)).toBe(1);

    // Leaving the page stops the polling.
    await openPage('codex');
    const from = sent.length;
    await new Promise((r) => setTimeout(r, 4000));
    expect(count('claude_running', from)).toBe(0);
  });

  it('saves an own token: "Сохранено", the field cleared, claude_info asked again, and the new placeholder', async () => {
    await openPage('claude');
    await settings.locator('[data-source="token"]').click();
    const field = settings.locator('[data-field="token"]');
    await field.waitFor({ timeout: WAIT_MS });
    const save = settings.locator('[data-save-token]');
    expect(await save.isDisabled()).toBe(true);
    const from = sent.length;
    await field.fill('sk-ant-e2e-token');
    await save.click();
    await expect.poll(() => save.textContent()).toBe('Сохранено');
    expect(await field.inputValue()).toBe('');
    await expect.poll(() => count('claude_info', from)).toBe(1);
    await expect.poll(() => field.getAttribute('placeholder')).toBe('Токен сохранён — вставьте новый, чтобы заменить');
    const stored = readFileSync(path.join(program!.dataDir, 'claude.json'), 'utf8');
    expect(stored).not.toContain('sk-ant-e2e-token');
    await shot('claude-token');
    await expect.poll(() => save.textContent(), { timeout: 5000 }).toBe('Сохранить');
  });

  it('stores warn 95 as 89 with danger 90, and the threshold slider once on release', async () => {
    await settings.locator('[data-show="above"]').click();
    const warn = settings.locator('[data-field="warn"]');
    await warn.fill('95');
    await warn.press('Enter');
    await expect.poll(() => (program!.settingsFile()?.claude as Record<string, unknown>)?.warn).toBe(89);
    const slider = settings.locator('[data-slider="above"]');
    const from = sent.length;
    const box = (await slider.boundingBox())!;
    await settings.page().mouse.move(box.x + 2, box.y + box.height / 2);
    await settings.page().mouse.down();
    await settings.page().mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 8 });
    await settings.page().mouse.move(box.x + box.width * 0.8, box.y + box.height / 2, { steps: 8 });
    await settings.page().mouse.up();
    await waitUntil('the slider patch', () => count('settings_set', from) > 0);
    await new Promise((r) => setTimeout(r, 500));
    expect(count('settings_set', from)).toBe(1);
    await shot('claude-above');
  });
});

describe('the other service pages', () => {
  it('Spotify shows the guide with the real redirect and checks the Client ID', async () => {
    await openPage('spotify');
    await expect
      .poll(() => settings.locator('[data-spotify-head]').textContent(), { timeout: WAIT_MS })
      .toBe('Spotify не подключён');
    expect(await settings.locator('[data-redirect]').textContent()).toMatch(/^http:\/\/127\.0\.0\.1:\d+\//);
    await settings.locator('[data-field="client-id"]').fill('0123456789abcdef0123456789abcde');
    await settings.locator('[data-client-error]').waitFor();
    expect(await settings.locator('[data-login]').isDisabled()).toBe(true);
    await shot('spotify');
    // A valid ID is stored first, then the login opens the authorize address and waits.
    const id = 'ab12'.repeat(8);
    await settings.locator('[data-field="client-id"]').fill(`${id} `);
    const from = sent.length;
    await settings.locator('[data-login]').click();
    await expect.poll(() => settings.locator('[data-login]').textContent()).toBe('Ждём…');
    await expect
      .poll(() =>
        sent
          .slice(from)
          .map((s) => s.cmd)
          .filter((c) => c.startsWith('spotify_')),
      )
      .toEqual(['spotify_set_client', 'spotify_login']);
    expect(sent[from].args).toEqual({ clientId: id });
    await waitUntil('the authorize address opened', () =>
      program!.calls().some((c) => c.name === 'ShellExecuteW' && (c.args[1] ?? '').includes(`client_id=${id}`)),
    );
  });

  it('Codex shows the plan and the reset note; OpenCode the periods and "сейчас не запущен."', async () => {
    await openPage('codex');
    await expect.poll(() => settings.locator('[data-plan]').textContent(), { timeout: WAIT_MS }).toBe('plus');
    expect(await settings.locator('[data-updated]').textContent()).toContain(' · с тех пор окно сброшено');
    expect(await settings.locator('[data-source]').count()).toBe(0);
    await shot('codex');
    await openPage('opencode');
    await expect
      .poll(() => settings.locator('[data-figures]').textContent(), { timeout: WAIT_MS })
      .toMatch(/Сегодня 1\.5K ток\. · 7 дней 10K · 30 дней 1\.0M/);
    await settings.locator('[data-show="app"]').click();
    await expect
      .poll(() => settings.locator('[data-show-text]').textContent(), { timeout: WAIT_MS })
      .toContain('сейчас не запущен.');
    await shot('opencode');
    const exe = path.join(fixtures, 'opencode.exe');
    copyFileSync('/bin/sleep', exe);
    const oc = spawn(exe, ['600'], { stdio: 'ignore' });
    try {
      await expect
        .poll(() => settings.locator('[data-show-text]').textContent(), { timeout: WAIT_MS })
        .toContain('— сейчас запущен.');
    } finally {
      oc.kill('SIGKILL');
    }
  });
});

describe('the widgets page on two monitors', () => {
  const placements = () => (program!.settingsFile()?.widgets ?? {}) as Record<string, { id: string }[]>;

  it('places at home on the primary monitor, on both, and off again one list per monitor', async () => {
    await openPage('widgets');
    const sw = (id: string) => settings.locator(`[data-widget="${id}"] [role="switch"]`);
    // A placement for a monitor that is not connected does not count.
    expect(await sw('clock').getAttribute('aria-checked')).toBe('false');
    expect(await sw('calendar').getAttribute('aria-checked')).toBe('true');
    await sw('clock').click();
    await expect.poll(() => placements()['0,0']).toEqual([{ id: 'clock', x: 48, y: 48 }]);
    await settings.locator('[data-widget="clock"] [data-monitor="1920,0"]').click();
    await expect.poll(() => placements()['1920,0']?.map((p) => p.id)).toEqual(['calendar', 'clock']);
    await shot('widgets');
    const from = sent.length;
    await sw('clock').click();
    await expect.poll(() => count('settings_widgets', from)).toBe(2);
    await expect.poll(() => placements()['0,0']).toEqual([]);
    await expect.poll(() => placements()['1920,0']).toEqual([{ id: 'calendar', x: 10, y: 10 }]);
    expect(placements()['-1280,0']).toEqual([{ id: 'clock', x: 1, y: 1 }]);
  });

  it('music: short player names, the accent of the older tint, a missing device, and a browser chip', async () => {
    await settings.locator('[data-widget="music"] [role="switch"]').click();
    await settings.locator('[data-players]').waitFor({ timeout: WAIT_MS });
    const chip = (id: string) => settings.locator(`[data-player="${id}"]`);
    expect((await chip('Spotify.exe').textContent())!.trim()).toBe('✓ Spotify');
    expect((await chip('Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic').textContent())!.trim()).toBe(
      '✓ ZuneMusic',
    );
    expect(await chip(XSS).count()).toBe(1);
    expect(await settings.locator('[data-widget="music"] img').count()).toBe(0);
    expect(await settings.locator('[data-widget="music"] [data-color="accent"]').getAttribute('aria-pressed')).toBe(
      'true',
    );
    expect(await settings.locator('[data-widget="music"] .picker .current .title').textContent()).toBe(
      'Устройство отключено',
    );
    expect(await chip('chrome.exe').getAttribute('aria-pressed')).toBe('false');
    await settings.locator('.scroll').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await shot('widgets-music');
    await chip('chrome.exe').click();
    await expect.poll(() => chip('chrome.exe').getAttribute('aria-pressed')).toBe('true');
    await expect
      .poll(() => (program!.settingsFile()?.widget_opts as Record<string, Record<string, unknown>>)?.music?.blocked)
      .toEqual([XSS]);
    // Home again moves the one copy.
    await settings.locator('[data-widget="music"] [data-home]').click();
    await expect.poll(() => placements()['0,0']).toEqual([{ id: 'music', x: 300, y: 330 }]);
    expect(existsSync(path.join(program!.dataDir, 'settings.json'))).toBe(true);
  });
});
