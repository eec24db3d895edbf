// The echo program on the shell, seen through the browser host in Chromium: requests
// and their three kinds of reply, events, the virtual screen and the host's refusals.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium, type BrowserContext, type Frame, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';
import { CHROMIUM, offlineEnv, repo } from './program-support';

const echoApp = process.env.KELVANE_ECHO_APP ?? path.join(repo, 'build/dev/tests/e2e/echo_app/kelvane_echo_app');
const results = path.join(repo, 'test-results');

const MONITORS = ['0,0,1920,1080', '1920,0,3200,1024'];

let app: ChildProcess;
let simRoot: string;
let profile: string;
let context: BrowserContext;
let screen: Page;
let screenUrl: URL;
let frames: Record<string, Frame> = {};
let rects: Record<string, number[]> = {};

declare global {
  interface Window {
    echo?: {
      label: string;
      events: { event: string; payload: unknown }[];
      request(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
      requestBytes(cmd: string, args?: Record<string, unknown>): Promise<{ isArrayBuffer: boolean; bytes: number[] }>;
    };
  }
}

function startApp(): Promise<URL> {
  if (!existsSync(echoApp)) throw new Error(`echo program not built: ${echoApp} (set KELVANE_ECHO_APP)`);
  simRoot = mkdtempSync(path.join(tmpdir(), 'kelvane-e2e-sim-'));
  app = spawn(echoApp, ['--assets', inject('pageDir'), '--port', '0'], {
    env: { ...process.env, ...offlineEnv(), KELVANE_SIM_ROOT: simRoot },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: app.stdout! });
    lines.on('line', (line) => {
      if (line.startsWith('screen ')) resolve(new URL(line.slice(7)));
    });
    app.once('exit', (code) => reject(new Error(`echo program ended early with ${code}`)));
  });
}

/** A raw WebSocket upgrade request; resolves with the status the host answered. */
function upgradeStatus(target: string, headers: Record<string, string>): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1',
      port: Number(screenUrl.port),
      path: target,
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
        ...headers,
      },
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode ?? 0);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode ?? 0);
    });
    req.on('error', reject);
    req.end();
  });
}

function httpStatus(target: string, host: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1',
      port: Number(screenUrl.port),
      path: target,
      headers: { Host: host },
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode ?? 0);
    });
    req.on('error', reject);
    req.end();
  });
}

async function bridgeOf(frame: Frame): Promise<{ token: string; page: number }> {
  const content = await frame.evaluate(
    () => document.querySelector('meta[name="kelvane-bridge"]')?.getAttribute('content') ?? '',
  );
  return JSON.parse(content);
}

beforeAll(async () => {
  screenUrl = await startApp();
  profile = mkdtempSync(path.join(tmpdir(), 'kelvane-e2e-chromium-'));
  context = await chromium.launchPersistentContext(profile, { ...CHROMIUM, viewport: { width: 1600, height: 700 } });
  screen = context.pages()[0] ?? (await context.newPage());
  await screen.goto(screenUrl.href);
  await screen.locator('body[data-ready="true"]').waitFor();
  for (const label of ['bar-0', 'popup', 'sizer']) {
    await screen.locator(`.window.view[data-label="${label}"] iframe`).waitFor({ state: 'attached' });
    const frame = screen.frame({ name: label });
    if (!frame) throw new Error(`no frame for ${label}`);
    await frame.waitForFunction(() => window.echo !== undefined);
    frames[label] = frame;
  }
  rects = (await frames['bar-0'].evaluate(() => window.echo!.request('rects'))) as Record<string, number[]>;
});

afterAll(async () => {
  await context?.close();
  if (app && app.exitCode === null) {
    const ended = new Promise((r) => app.once('exit', r));
    app.kill('SIGTERM');
    await ended;
  }
  for (const dir of [simRoot, profile]) if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('requests through the bridge', () => {
  it('replies JSON, raw bytes as an ArrayBuffer, and error text as a rejection', async () => {
    const bar = frames['bar-0'];
    const value = { text: 'Привет', n: 1.5, list: [1, null, true], nested: { a: 'b' } };
    expect(await bar.evaluate((v) => window.echo!.request('echo', v), value)).toEqual(value);
    expect(await bar.evaluate(() => window.echo!.requestBytes('echo_bytes', { data: [0, 1, 127, 128, 255] }))).toEqual({
      isArrayBuffer: true,
      bytes: [0, 1, 127, 128, 255],
    });
    const rejected = await bar.evaluate(() =>
      window.echo!.request('fail', { message: 'Не получилось: "эхо"' }).then(
        () => ({ ok: true, reason: '' }),
        (reason: unknown) => ({ ok: false, reason: String(reason) }),
      ),
    );
    expect(rejected).toEqual({ ok: false, reason: 'Не получилось: "эхо"' });
    const unknown = await bar.evaluate(() => window.echo!.request('nope').catch((r: unknown) => String(r)));
    expect(unknown).toBe('Command nope not found');
  });

  it('knows the calling window from its connection', async () => {
    expect(await frames['bar-0'].evaluate(() => window.echo!.request('whoami', { label: 'popup' }))).toBe('bar-0');
    expect(await frames.popup.evaluate(() => window.echo!.request('whoami'))).toBe('popup');
  });

  it('delivers events to every view or to one label', async () => {
    await frames['bar-0'].evaluate(() => window.echo!.request('emit', { payload: { to: 'popup' }, label: 'popup' }));
    await frames['bar-0'].evaluate(() => window.echo!.request('emit', { payload: 'всем' }));
    for (const label of ['bar-0', 'popup']) {
      await frames[label].waitForFunction(() => window.echo!.events.some((e) => e.payload === 'всем'));
    }
    const barEvents = await frames['bar-0'].evaluate(() => window.echo!.events);
    const popupEvents = await frames.popup.evaluate(() => window.echo!.events);
    expect(barEvents).toEqual([{ event: 'echo:event', payload: 'всем' }]);
    expect(popupEvents).toEqual([
      { event: 'echo:event', payload: { to: 'popup' } },
      { event: 'echo:event', payload: 'всем' },
    ]);
  });

  it('runs no inline script that the page policy does not list', async () => {
    const ran = await frames['bar-0'].evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__injected = 1';
      document.body.append(s);
      return (window as unknown as { __injected?: number }).__injected ?? null;
    });
    expect(ran).toBeNull();
  });
});

describe('the virtual screen', () => {
  it('draws both monitors and both windows at their positions', async () => {
    mkdirSync(results, { recursive: true });
    await screen.screenshot({ path: path.join(results, 'virtual-screen.png') });

    const monitorRects = await screen
      .locator('.monitor')
      .evaluateAll((els) => els.map((e) => e.getAttribute('data-rect')));
    expect(monitorRects).toEqual(MONITORS);

    const desk = await screen.locator('#desk').evaluate((e) => ({
      scale: Number(e.getAttribute('data-scale')),
      origin: e.getAttribute('data-origin')!.split(',').map(Number),
      box: e.getBoundingClientRect().toJSON() as DOMRect,
    }));
    expect(desk.origin).toEqual([0, 0]);
    expect(rects['bar-0']).toEqual([0, 0, 1920, 48]);
    // The popup lands on the second monitor.
    expect(rects.popup[0]).toBeGreaterThanOrEqual(1920);
    expect(rects.popup[2]).toBeLessThanOrEqual(3200);

    for (const label of ['bar-0', 'popup']) {
      const view = screen.locator(`.window.view[data-label="${label}"]`);
      expect(await view.getAttribute('data-rect')).toBe(rects[label].join(','));
      const box = (await view.boundingBox())!;
      const [l, t, r, b] = rects[label];
      expect(box.x).toBeCloseTo(desk.box.x + l * desk.scale, 0);
      expect(box.y).toBeCloseTo(desk.box.y + t * desk.scale, 0);
      expect(box.width).toBeCloseTo((r - l) * desk.scale, 0);
      expect(box.height).toBeCloseTo((b - t) * desk.scale, 0);
      // The page inside shows its own label.
      expect(await frames[label].locator('#label').textContent()).toBe(label);
    }
  });

  it('shows other programs as boxes with their titles as text', async () => {
    const notepad = screen.locator('.window.foreign[data-class="Notepad"]');
    expect(await notepad.getAttribute('data-rect')).toBe('200,200,900,700');
    expect(await notepad.locator('.title').textContent()).toBe('Заметки <b>не разметка</b>');
    expect(await notepad.locator('b').count()).toBe(0);
  });

  it('feeds pointer moves into the stand-in', async () => {
    const desk = (await screen.locator('#desk').boundingBox())!;
    const scale = Number(await screen.locator('#desk').getAttribute('data-scale'));
    await screen.mouse.move(desk.x + 2500 * scale, desk.y + 600 * scale);
    await screen.waitForFunction(() => {
      const p = document.getElementById('pointer');
      return !!p && Math.abs(Number(p.dataset.x) - 2500) <= 2 && Math.abs(Number(p.dataset.y) - 600) <= 2;
    });
  });

  it('opens the tray menu and invokes its item in the program', async () => {
    await screen.locator('#tray .icon > button').click();
    await screen.locator('#tray .menu button', { hasText: 'Сказать привет' }).click();
    await frames.popup.waitForFunction(() => window.echo!.events.some((e) => e.event === 'echo:tray'));
    const tray = await frames.popup.evaluate(() => window.echo!.events.filter((e) => e.event === 'echo:tray'));
    expect(tray).toEqual([{ event: 'echo:tray', payload: 'hello' }]);
  });
});

describe('a window built resizable and without decorations', () => {
  // Screen pixels of the stand-in to pixels of the virtual screen page.
  async function toPage(x: number, y: number): Promise<[number, number]> {
    const desk = (await screen.locator('#desk').boundingBox())!;
    const scale = Number(await screen.locator('#desk').getAttribute('data-scale'));
    return [desk.x + x * scale, desk.y + y * scale];
  }
  const sizerRect = async () =>
    ((await frames.sizer.evaluate(() => window.echo!.request('rects'))) as Record<string, number[]>).sizer;
  // The virtual screen draws at a scale, so a press lands within a pixel or two of the aim.
  async function waitForRect(expected: number[]) {
    const near = (r: number[]) => r.length === 4 && r.every((v, i) => Math.abs(v - expected[i]) <= 2);
    await expect.poll(async () => near(await sizerRect()), { timeout: 10_000 }).toBe(true);
  }
  // Drags with the left button from one stand-in point to another, in steps as a hand does.
  async function drag(from: [number, number], to: [number, number]) {
    await screen.mouse.move(...(await toPage(...from)));
    await screen.mouse.down();
    await expect.poll(() => frames.sizer.evaluate(() => window.echo!.request('left_button'))).toBe(true);
    await screen.mouse.move(...(await toPage(...to)), { steps: 8 });
    await screen.mouse.up();
    await expect.poll(() => frames.sizer.evaluate(() => window.echo!.request('left_button'))).toBe(false);
  }

  it('sizes from the band at its edges and stops at its minimum inner size', async () => {
    await waitForRect([1000, 500, 1500, 800]);
    const [l, , r, b] = await sizerRect();
    // The right edge, then the bottom-left corner: the other edges stay where they are.
    await drag([r - 2, 650], [r + 118, 650]);
    await waitForRect([1000, 500, 1620, 800]);
    await drag([l + 1, b - 1], [l - 59, b + 39]);
    await waitForRect([940, 500, 1620, 840]);
    // Far past the minimum: the left edge stops 400 px short of the right one.
    await drag([941, 700], [1500, 700]);
    await waitForRect([1220, 500, 1620, 840]);
    // A press inside the page sizes nothing.
    await drag([1400, 700], [1450, 760]);
    await waitForRect([1220, 500, 1620, 840]);
  });

  it('sizes through start_resize_dragging while the button is down; a window built not resizable refuses', async () => {
    const [l, t, r, b] = await sizerRect();
    const mid: [number, number] = [(l + r) / 2, (t + b) / 2];
    await screen.mouse.move(...(await toPage(...mid)));
    await screen.mouse.down();
    await expect.poll(() => frames.sizer.evaluate(() => window.echo!.request('left_button'))).toBe(true);
    const started = await frames.sizer.evaluate(() =>
      window.echo!.request('plugin:window|start_resize_dragging', { value: 'South' }),
    );
    expect(started).toBeNull();
    // The size loop has begun once the page's request is answered; the bottom edge follows.
    await screen.mouse.move(...(await toPage(mid[0], mid[1] + 80)), { steps: 4 });
    await waitForRect([l, t, r, b + 80]);
    await screen.mouse.up();

    const refused = await frames.popup.evaluate(() =>
      window.echo!.request('plugin:window|start_resize_dragging', { value: 'East' }).catch((e: unknown) => String(e)),
    );
    expect(refused).toBe('window popup is not resizable');
    const unknown = await frames.sizer.evaluate(() =>
      window.echo!.request('plugin:window|start_resize_dragging', { value: 'Up' }).catch((e: unknown) => String(e)),
    );
    expect(unknown).toBe('unknown resize direction `Up`');
  });
});

describe('the host refuses strangers', () => {
  it('refuses bridge connections without the token, from another origin or for another host', async () => {
    const { token, page } = await bridgeOf(frames.popup);
    const self = `127.0.0.1:${screenUrl.port}`;
    const origin = `http://${self}`;
    const good = `/bridge?view=${token}&page=${page}`;
    const cases: [string, string, Record<string, string>][] = [
      ['no token', `/bridge?page=${page}`, { Origin: origin, Host: self }],
      ['wrong token', `/bridge?view=${'0'.repeat(64)}&page=${page}`, { Origin: origin, Host: self }],
      ['foreign origin', good, { Origin: 'http://evil.test', Host: self }],
      ['no origin', good, { Host: self }],
      ['foreign host', good, { Origin: origin, Host: `evil.test:${screenUrl.port}` }],
      ['screen without key', '/screen/ws', { Origin: origin, Host: self }],
    ];
    for (const [name, target, headers] of cases) {
      expect([name, await upgradeStatus(target, headers)]).toEqual([name, 403]);
    }
    expect(await httpStatus('/', `evil.test:${screenUrl.port}`)).toBe(403);
    expect(await httpStatus('/screen', self)).toBe(403);
    // The same connection with everything right is let in (it replaces the frame's).
    expect(await upgradeStatus(good, { Origin: origin, Host: self })).toBe(101);
  });
});
