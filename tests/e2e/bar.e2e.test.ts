// The bars of the real program on the stand-in desktop: faces drawn from hub topics (the
// statistics come from this machine, the VPN from the stand-in's adapter fixture, volume and
// media from its outputs and players, the peripherals from a script the stand-in's
// PowerShell runs),
// the icon glyphs of the bundled font, the island region the page reports, item icons
// through the bridge, and a screenshot of the virtual screen with both bars.
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Frame } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { shellsEnv } from './custom-support';
import { BridgeClient, CHROMIUM, Program, repo, Screen, WAIT_MS } from './program-support';

const VIEWPORT = { width: 1600, height: 700 };

// Every glyph the bar's faces and the custom item icons name.
const GLYPHS = [
  0xf0717, 0xf4bc, 0xefc5, 0xeab4, 0xeab7, 0xeee8, 0xf026, 0xf027, 0xf028, 0xf0337, 0xf059f, 0xf02a4, 0xf024b, 0xf02ca,
  0xf018d, 0xf0493, 0xf051b, 0xf039e, 0xf00c0, 0xf0595, 0xf0599, 0xf140b, 0xf04ce, 0xf02d1, 0xf0176, 0xf14de,
];

// The peripherals face's value comes from its script, run by the stand-in's PowerShell.
const PERIPHERALS = `echo '{"text":"Мышь 80%","tooltip":"Заряд"}'\n`;

// The stand-in's outputs and players (audio.json, media.json).
const AUDIO = {
  devices: [
    { id: 'spk', name: 'Динамики (Realtek Audio)', form: 1, level: 0.5, muted: false },
    { id: 'usb', name: 'Наушники (USB Audio)', form: 3, level: 0.3, muted: false },
  ],
  default: 'spk',
};
const MEDIA = {
  sessions: [
    {
      id: 'player',
      source: 'Spotify.exe',
      title: 'Полёт шмеля',
      artist: 'Оркестр',
      status: 4,
      cover: 'cover.png',
      timeline: { start: 0, end: 84000, position: 12000, updated: 1700000000000 },
    },
  ],
  current: 'player',
};

const SETTINGS = {
  bar_mode: { '0,0': 'pinned', '1920,0': 'pinned' },
  custom_items: [
    {
      id: 'note01',
      name: 'Заметка',
      icon: '\u{F039E}',
      text: 'Не забыть позвонить',
      tooltip: '',
      shell: 'none',
      command: '',
      interval: 60,
      color: '',
      left: { kind: 'none' },
      middle: { kind: 'none' },
      right: { kind: 'none' },
    },
  ],
  bar_items: {
    left: ['home', 'window', 'media', 'peripherals'],
    center: ['clock'],
    right: ['custom:note01', 'vpn', 'traffic', 'cpu', 'memory', 'volume'],
  },
};

let program: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext;
let screen: Screen;
const islands: { token: string; args: { rects: number[][]; radius: number } }[] = [];
let bar0: Frame;
let sim: string;

const readSim = (name: string) => {
  try {
    return JSON.parse(readFileSync(path.join(sim, name), 'utf8'));
  } catch {
    return null; // between a write and its rename
  }
};

beforeAll(async () => {
  // The VPN producer finds an AmneziaVPN adapter that is up.
  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  mkdirSync(path.join(root, 'sim'), { recursive: true });
  writeFileSync(
    path.join(root, 'sim', 'machine.json'),
    JSON.stringify({ adapters: [{ name: 'AmneziaVPN', luid: 9000, up: true, ipv4: ['10.8.1.2'] }] }),
  );
  sim = path.join(root, 'sim');
  writeFileSync(path.join(sim, 'audio.json'), JSON.stringify(AUDIO));
  writeFileSync(path.join(sim, 'media.json'), JSON.stringify(MEDIA));
  copyFileSync(path.join(repo, 'tests', 'context', 'fixture', 'img', 'dot.png'), path.join(sim, 'cover.png'));
  program = await Program.start({ root, settings: SETTINGS, env: shellsEnv(root, { peripherals: PERIPHERALS }) });
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  page.on('websocket', (ws) => {
    const token = new URL(ws.url()).searchParams.get('view') ?? '';
    ws.on('framesent', (f) => {
      if (typeof f.payload !== 'string') return;
      const msg = JSON.parse(f.payload) as { cmd?: string; args?: unknown };
      if (msg.cmd === 'set_bar_islands') islands.push({ token, args: msg.args as never });
    });
  });
  screen = await Screen.open(context, program, page);
  bar0 = await screen.readyFrame('bar-0');
  await screen.readyFrame('bar-1');
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
});

describe('the bar on the running program', () => {
  it('draws every face from its topic and reports its first render', async () => {
    await bar0.locator('.bar:not(.concealed)').waitFor({ timeout: WAIT_MS });
    await bar0.locator('.item.volume').waitFor({ timeout: WAIT_MS });
    await bar0.locator('.peripherals .label').waitFor({ timeout: WAIT_MS });
    const texts = await bar0.evaluate(() => {
      const t = (sel: string) => document.querySelector(sel)?.textContent?.trim() ?? null;
      return {
        cpu: t('.cpu .label'),
        memory: t('.memory .label'),
        down: t('.traffic .label.down'),
        volume: t('.volume .label'),
        vpn: t('.vpn .label'),
        media: t('.media .label'),
        peripherals: t('.peripherals .label'),
        custom: t('.custom .label'),
        clock: t('.clock .label'),
      };
    });
    expect(texts).toMatchObject({
      cpu: expect.stringMatching(/^\d+%$/),
      memory: expect.stringMatching(/^\d+%$/),
      down: expect.stringMatching(/^\d+ (B|KB|MB|GB)\/s$/),
      volume: '50%',
      vpn: 'VPN',
      media: 'Полёт шмеля',
      peripherals: 'Мышь 80%',
      custom: 'Не забыть позвонить',
    });
    expect(texts.clock).toMatch(/^[А-Я][а-я]{1,2} \d\d [а-я]{3,4}\s{3}\d\d:\d\d$/);

    const firstRender = await bar0.evaluate(() => performance.getEntriesByName('bar-islands')[0]?.startTime ?? -1);
    expect(firstRender).toBeGreaterThan(0);
  });

  // In the virtual screen every view shares one renderer thread, so the bar's first render
  // is timed in a tab of its own, as a bar window has its own web view.
  it('times the bar page from navigation start to its first island report', async () => {
    const viewPath = await screen.viewPath('bar-1');
    const times: number[] = [];
    const page = await context.newPage();
    await page.setViewportSize({ width: 1260, height: 52 });
    for (let i = 0; i < 7; i++) {
      await page.goto(program!.origin + viewPath);
      times.push(
        await page
          .waitForFunction(() => performance.getEntriesByName('bar-islands')[0]?.startTime, undefined, {
            timeout: WAIT_MS,
          })
          .then((h) => h.jsonValue() as Promise<number>),
      );
    }
    await page.close();
    const sorted = [...times].sort((a, b) => a - b);
    console.log(
      `[bench] bar page, navigation start to the first island report: median ${sorted[3].toFixed(1)} ms, ` +
        `first load ${times[0].toFixed(1)} ms, all ${times.map((t) => t.toFixed(0)).join(' ')}`,
    );
    expect(sorted[3]).toBeGreaterThan(0);
  });

  it('reports one island per filled slot, as drawn, with the theme radius', async () => {
    // The islands as the page lays them out now, in physical pixels of the window.
    const drawn = () =>
      bar0.evaluate(() =>
        [...document.querySelectorAll('.island')].map((e) => {
          const r = e.getBoundingClientRect();
          const k = devicePixelRatio;
          return [Math.round(r.left * k), Math.round(r.top * k), Math.round(r.width * k), Math.round(r.height * k)];
        }),
      );
    const token = await bar0.evaluate(
      () =>
        (
          JSON.parse(document.querySelector('meta[name="kelvane-bridge"]')!.getAttribute('content')!) as {
            token: string;
          }
        ).token,
    );
    const mine = () => islands.filter((i) => i.token === token);
    await expect
      .poll(async () => JSON.stringify(mine().at(-1)?.args) === JSON.stringify({ rects: await drawn(), radius: 14 }), {
        timeout: WAIT_MS,
      })
      .toBe(true);
    const [left, center, right] = mine().at(-1)!.args.rects;
    expect(left[0]).toBe(0);
    expect(center[0]).toBeGreaterThan(left[0] + left[2]);
    expect(right[0]).toBeGreaterThan(center[0] + center[2]);
    // a region is sent once per distinct shape
    const texts = mine().map((i) => JSON.stringify(i.args));
    for (let i = 1; i < texts.length; i++) expect(texts[i]).not.toBe(texts[i - 1]);
  });

  it('renders every named glyph from the bundled icon font, not a fallback box', async () => {
    const missing = await bar0.evaluate(async (codes) => {
      const text = String.fromCodePoint(...codes);
      await document.fonts.load('32px "JetBrainsMono NFP"', text);
      const canvas = document.createElement('canvas');
      canvas.width = 48;
      canvas.height = 48;
      const g = canvas.getContext('2d', { willReadFrequently: true })!;
      const draw = (font: string, ch: string) => {
        g.clearRect(0, 0, 48, 48);
        g.font = font;
        g.fillText(ch, 4, 36);
        return Array.from(g.getImageData(0, 0, 48, 48).data).join(',');
      };
      // A glyph the font lacks falls through to the same fallback as a font that does not exist.
      return codes
        .map((c) => String.fromCodePoint(c))
        .filter(
          (ch) => draw('32px "JetBrainsMono NFP", monospace', ch) === draw('32px "No Such Font Here", monospace', ch),
        )
        .map((ch) => ch.codePointAt(0)!.toString(16));
    }, GLYPHS);
    expect(missing).toEqual([]);
  });

  it('answers file_icon with PNG bytes, and "no icon" for a path that does not exist', async () => {
    const client = await BridgeClient.open(context, program!);
    try {
      await client.connect('popup', await screen.viewPath('popup'));
      const [icon, missing] = await client.sendAll('popup', [
        { cmd: 'file_icon', args: { path: path.join(program!.root, 'sim', 'monitors.json'), size: 32 } },
        { cmd: 'file_icon', args: { path: path.join(program!.root, 'nothing-here.txt'), size: 32 } },
      ]);
      const bytes = (icon as { ok: { bytes: number[] } }).ok.bytes;
      expect(bytes.slice(0, 8)).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      const width = (bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19];
      expect(width).toBe(32);
      expect(missing).toEqual({ err: 'no icon' });
    } finally {
      await client.close();
    }
  });

  it("shows the stand-in's player on the media face and pauses it with a middle click", async () => {
    const face = bar0.locator('.item.media');
    await expect.poll(() => face.getAttribute('title'), { timeout: WAIT_MS }).toBe('Оркестр — Полёт шмеля');
    await bar0.locator('.item.media img.cover').waitFor({ timeout: WAIT_MS });
    await face.click({ button: 'middle' });
    await expect.poll(() => readSim('media.json')?.sessions?.[0]?.status, { timeout: WAIT_MS }).toBe(5);
    await bar0.locator('.item.media .label.paused').waitFor({ timeout: WAIT_MS });
    // The player resumes from the virtual screen's own control.
    await screen.page.locator('#sound .player[data-player="player"] button').click();
    await expect.poll(() => readSim('media.json')?.sessions?.[0]?.status, { timeout: WAIT_MS }).toBe(4);
    await bar0.locator('.item.media .label:not(.paused)').waitFor({ timeout: WAIT_MS });
  });

  it('steps the output with the wheel, follows a level set outside and mutes with a right click', async () => {
    const label = bar0.locator('.item.volume .label');
    await expect.poll(() => label.textContent(), { timeout: WAIT_MS }).toBe('50%');
    await bar0.locator('.item.volume').hover();
    await screen.page.mouse.wheel(0, -100);
    await expect
      .poll(() => Math.round((readSim('audio.json')?.devices?.[0]?.level ?? 0) * 100), { timeout: WAIT_MS })
      .toBe(52);
    await expect.poll(() => label.textContent(), { timeout: WAIT_MS }).toBe('52%');

    // The system's mixer (here: the file) moves the level; the face follows.
    const audio = readSim('audio.json');
    audio.devices[0].level = 0.37;
    writeFileSync(path.join(sim, 'audio.json.tmp'), JSON.stringify(audio));
    const { renameSync } = await import('node:fs');
    renameSync(path.join(sim, 'audio.json.tmp'), path.join(sim, 'audio.json'));
    await expect.poll(() => label.textContent(), { timeout: WAIT_MS }).toBe('37%');
    await expect
      .poll(() => screen.page.locator('#sound .output[data-output="spk"] .level').textContent(), { timeout: WAIT_MS })
      .toBe('37%');
    await screen.page.screenshot({ path: path.join(repo, 'test-results', 'bar-sound-virtual-screen.png') });

    await bar0.locator('.item.volume').click({ button: 'right' });
    await expect.poll(() => label.textContent(), { timeout: WAIT_MS }).toBe('off');
    await expect.poll(() => readSim('audio.json')?.devices?.[0]?.muted, { timeout: WAIT_MS }).toBe(true);
  });

  it('takes a screenshot of the virtual screen with both bars', async () => {
    await screen.readyFrame('bar-1').then((f) => f.locator('.bar:not(.concealed)').waitFor({ timeout: WAIT_MS }));
    await bar0.evaluate(() => document.fonts.ready);
    const out = path.join(repo, 'test-results', 'bars-virtual-screen.png');
    await screen.page.screenshot({ path: out });
    console.log(`[e2e] screenshot: ${out}`);
    // And the bar's page at its own size, to look at the glyphs (it takes over the bar's page load).
    const own = await context.newPage();
    await own.setViewportSize({ width: 1900, height: 52 });
    await own.goto(program!.origin + (await screen.viewPath('bar-0')));
    await own.locator('.bar:not(.concealed) .item.volume').waitFor({ timeout: WAIT_MS });
    await own.evaluate(() => document.fonts.ready);
    await own.waitForTimeout(400);
    await own.screenshot({ path: path.join(repo, 'test-results', 'bar-0-page.png') });
    await own.close();
  });
});
