// The media and sound popups, the notch and the desktop music widget in the running program,
// clicked on the virtual screen: the stand-in's player (media.json, with a real cover) and its
// outputs (audio.json), where the player's audio session belongs to a real process of this
// machine whose file is named Spotify.exe.
import { type ChildProcess, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { chromium, type Browser, type BrowserContext, type Frame } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, CHROMIUM, Program, Screen, TWO_MONITORS, WAIT_MS, repo, waitUntil } from './program-support';

// Wide enough for both monitors at their own size, so a screenshot shows a panel as drawn.
const VIEWPORT = { width: 3300, height: 1250 };

let program: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext;
let screen: Screen;
let client: BridgeClient;
let player: ChildProcess | undefined;
let sim: string;
let playerExe: string;

/** A 64 × 64 PNG: a warm diagonal gradient, as a real cover has colour. */
function coverPng(): Buffer {
  const w = 64;
  const raw = Buffer.alloc((w * 3 + 1) * w);
  for (let y = 0; y < w; y++) {
    raw[y * (w * 3 + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const o = y * (w * 3 + 1) + 1 + x * 3;
      raw[o] = 200 + Math.round((x / w) * 55);
      raw[o + 1] = 60 + Math.round((y / w) * 80);
      raw[o + 2] = 40;
    }
  }
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(w, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const readSim = (name: string) => {
  try {
    return JSON.parse(readFileSync(path.join(sim, name), 'utf8'));
  } catch {
    return null; // between a write and its rename
  }
};

function writeSim(name: string, value: unknown) {
  writeFileSync(path.join(sim, `${name}.tmp`), JSON.stringify(value));
  renameSync(path.join(sim, `${name}.tmp`), path.join(sim, name));
}

/** Clicks an element of a view's frame with the real mouse of the screen page (fx: where across it). */
async function clickIn(frame: Frame, selector: string, fx = 0.5, button: 'left' | 'right' = 'left') {
  const el = frame.locator(selector).first();
  await el.waitFor({ timeout: WAIT_MS });
  const box = (await el.boundingBox())!;
  await screen.page.mouse.move(box.x + box.width * fx, box.y + box.height / 2, { steps: 2 });
  await screen.page.mouse.down({ button });
  await screen.page.mouse.up({ button });
}

async function popupShown(): Promise<boolean> {
  return screen.box('popup').evaluate((e) => !e.classList.contains('hidden'));
}

async function openFromBar(face: string, inside: string): Promise<Frame> {
  const bar = await screen.readyFrame('bar-0');
  await clickIn(bar, `.item.${face}`);
  await waitUntil(`the ${face} popup shown`, popupShown);
  const popup = await screen.readyFrame('popup');
  await popup.locator(inside).waitFor({ timeout: WAIT_MS });
  await waitUntil('the card shown', () => popup.evaluate(() => document.querySelector('.card.shown') !== null));
  return popup;
}

async function closePopup() {
  const popup = await screen.readyFrame('popup');
  await popup.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
  await waitUntil('the popup hidden', async () => !(await popupShown()));
}

/** A screenshot of the virtual screen around a view's element (or the whole screen). */
async function shot(name: string, frame?: Frame, selector?: string) {
  const dir = path.join(repo, 'test-results');
  mkdirSync(dir, { recursive: true });
  const box = frame && selector ? await frame.locator(selector).first().boundingBox() : null;
  const clip = box ? { x: box.x - 16, y: box.y - 16, width: box.width + 32, height: box.height + 32 } : undefined;
  await screen.page.screenshot({ path: path.join(dir, `media-${name}.png`), clip });
}

async function patchSettings(patch: Record<string, unknown>) {
  expect(await client.request('desktop-1', 'settings_set', { patch })).toEqual({ ok: null });
}

const SETTINGS = {
  bar_mode: { '0,0': 'pinned', '1920,0': 'off' },
  bar_items: { left: ['media'], center: ['clock'], right: ['cpu', 'volume'] },
  widgets: { '0,0': [{ id: 'music', x: 880, y: 360 }], '1920,0': [] },
  widget_opts: { music: { style: 'vinyl' } },
};

beforeAll(async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  sim = path.join(root, 'sim');
  mkdirSync(sim, { recursive: true });
  // A real process whose image is named like the player, so the mixer and the player's
  // volume find it by its file name.
  const bin = mkdtempSync(path.join(tmpdir(), 'kvm-'));
  playerExe = path.join(bin, 'Spotify.exe');
  copyFileSync('/bin/sleep', playerExe);
  player = spawn(playerExe, ['600'], { stdio: 'ignore' });
  await waitUntil('the player process', () => player!.pid !== undefined);
  writeFileSync(path.join(sim, 'cover.png'), coverPng());
  writeSim('audio.json', {
    devices: [
      {
        id: 'spk',
        name: 'Динамики (Realtek(R) Audio)',
        form: 1,
        level: 0.5,
        muted: false,
        sessions: [
          { pid: player.pid, state: 1, level: 0.8, muted: false },
          { exe: 'C:\\Games\\game.exe', state: 0, level: 0.6, muted: false },
          { system: true, state: 0, level: 1.0, muted: false },
        ],
      },
      { id: 'usb', name: 'Наушники (USB Audio)', form: 3, level: 0.3, muted: false, sessions: [] },
      { id: 'vm1', name: 'Voicemeeter In 1 (VB-Audio Voicemeeter VAIO)', form: 1, level: 1, muted: false },
      { id: 'vm2', name: 'Voicemeeter In 2 (VB-Audio Voicemeeter VAIO)', form: 1, level: 1, muted: false },
    ],
    default: 'spk',
  });
  writeSim('media.json', {
    sessions: [
      {
        id: 'player',
        source: 'Spotify.exe',
        title: 'Полёт шмеля',
        artist: 'Оркестр',
        status: 4,
        cover: 'cover.png',
        timeline: { start: 0, end: 200000, position: 30000, updated: Date.now() },
      },
    ],
    current: 'player',
  });
  program = await Program.start({ root, monitors: TWO_MONITORS, settings: SETTINGS });
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext({ viewport: VIEWPORT });
  screen = await Screen.open(context, program);
  await screen.readyFrame('popup');
  await screen.readyFrame('bar-0');
  client = await BridgeClient.open(context, program);
  await client.connect('desktop-1', await screen.viewPath('desktop-1'));
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
  player?.kill();
});

describe('the media popup', () => {
  it('opens from the media face with the cover, the running time and the player volume; transport reaches the player', async () => {
    const popup = await openFromBar('media', '.media-panel');
    await popup.locator('.media-panel img.cover').waitFor({ timeout: WAIT_MS });
    expect(await popup.locator('.source').textContent()).toBe('Spotify');
    expect(await popup.locator('.title').textContent()).toBe('Полёт шмеля');
    // The player's own level: its session belongs to the process named Spotify.exe.
    await expect.poll(() => popup.locator('.player-volume .value').textContent(), { timeout: WAIT_MS }).toBe('80');
    const time = () => popup.locator('.timeline .time').first().textContent();
    const first = await time();
    await expect.poll(time, { timeout: WAIT_MS }).not.toBe(first);
    await shot('media-panel', popup, '.card');

    await clickIn(popup, '[aria-label="Пауза"]');
    await expect.poll(() => readSim('media.json')?.sessions?.[0]?.status, { timeout: WAIT_MS }).toBe(5);
    await popup.locator('[aria-label="Играть"]').waitFor({ timeout: WAIT_MS });
    await clickIn(popup, '[aria-label="Следующий"]');
    await expect.poll(() => readSim('media.json')?.sessions?.[0]?.skips?.next, { timeout: WAIT_MS }).toBe(1);
    await clickIn(popup, '[aria-label="Играть"]');
    await expect.poll(() => readSim('media.json')?.sessions?.[0]?.status, { timeout: WAIT_MS }).toBe(4);

    // The player's slider sets that session's level.
    await clickIn(popup, '[aria-label="Громкость плеера"]', 0.25);
    const level = Number(await popup.locator('[aria-label="Громкость плеера"]').inputValue());
    expect(level).toBeGreaterThan(10);
    expect(level).toBeLessThan(45);
    await expect
      .poll(() => Math.round((readSim('audio.json')?.devices?.[0]?.sessions?.[0]?.level ?? 0) * 100), {
        timeout: WAIT_MS,
      })
      .toBe(level);
    // No like button: Spotify is not signed in here.
    expect(await popup.locator('.like').count()).toBe(0);
    await closePopup();
  });
});

describe('the volume popup', () => {
  it('lists the applications, moves a session with its slider and makes a picked device the default', async () => {
    const popup = await openFromBar('volume', '.volume-panel');
    const row = (key: string) => popup.locator(`.app[data-key="${key}"]`);
    await row(playerExe).waitFor({ timeout: WAIT_MS });
    expect(await row(playerExe).locator('.name').textContent()).toContain('Spotify');
    expect(await row('system').locator('.app-icon').textContent()).toContain('\u{F0F3}');
    // The real process's icon comes through file_icon.
    await row(playerExe).locator('.app-icon img').waitFor({ timeout: WAIT_MS });
    expect(await popup.locator('.app').count()).toBe(3);
    expect(await popup.locator('.app').last().getAttribute('data-key')).toBe('system');
    expect(await popup.locator('.master .value').textContent()).toBe('50');
    await shot('volume-panel', popup, '.card');

    const slider = `.app[data-key="${playerExe}"] input[type="range"]`;
    await clickIn(popup, slider, 0.75);
    const level = Number(await popup.locator(slider).inputValue());
    expect(level).toBeGreaterThan(55);
    await expect
      .poll(() => Math.round((readSim('audio.json')?.devices?.[0]?.sessions?.[0]?.level ?? 0) * 100), {
        timeout: WAIT_MS,
      })
      .toBe(level);

    // The picker names the devices as the user knows them.
    expect(await popup.locator('.picker .current .title').textContent()).toBe('Realtek(R) Audio');
    await clickIn(popup, '.picker .current');
    await popup.locator('.picker .group').waitFor({ timeout: WAIT_MS });
    expect(await popup.locator('.picker .group .title').textContent()).toBe('Voicemeeter In');
    expect(await popup.locator('.picker .channel').allTextContents()).toEqual(['1', '2']);
    await shot('device-picker', popup, '.card');
    await clickIn(popup, '.picker .card[data-id="usb"]');
    await expect.poll(() => readSim('audio.json')?.default?.multimedia ?? readSim('audio.json')?.default).toBe('usb');
    expect(readSim('audio.json')?.default?.communications ?? 'spk').toBe('spk');
    // The volume thread follows the new default: its level and name.
    await expect.poll(() => popup.locator('.master .value').textContent(), { timeout: WAIT_MS }).toBe('30');
    await expect.poll(() => popup.locator('.head .device').textContent(), { timeout: WAIT_MS }).toContain('Наушники');
    expect(await popup.locator('.picker .current .title').textContent()).toBe('USB Audio');
    await shot('device-picked', popup, '.card');
    await closePopup();
  });
});

describe('the notch', () => {
  it('opens on hovering the centre island; its clock tile switches the popup to the calendar', async () => {
    // The clock as a tile of the notch: the right items are tiles below its head.
    const items = { left: ['media'], center: ['cpu'], right: ['clock', 'volume'] };
    await patchSettings({ bar_theme: { style: 'notch' }, bar_items: items });
    const bar = await screen.readyFrame('bar-0');
    await bar.locator('.bar.s-notch').waitFor({ timeout: WAIT_MS });
    const island = (await bar.locator('.slot.center .island').boundingBox())!;
    await screen.page.mouse.move(island.x + island.width / 2, island.y + island.height / 2, { steps: 3 });
    await waitUntil('the notch shown', popupShown);
    const popup = await screen.readyFrame('popup');
    await popup.locator('.notch-panel.shown').waitFor({ timeout: WAIT_MS });
    await popup.locator('.notch-track .notch-cover').waitFor({ timeout: WAIT_MS });
    const [left, , right] = (await screen.box('popup').getAttribute('data-rect'))!.split(',').map(Number);
    expect(right - left).toBe(540);
    expect(await popup.locator('.meter').first().textContent()).toContain('ЦП');
    await expect.poll(() => popup.locator('.notch-foot').first().textContent(), { timeout: WAIT_MS }).toMatch(/^↓ /);
    await new Promise((r) => setTimeout(r, 500)); // the opening animation
    await shot('notch', popup, '.card');

    expect(await popup.locator('.notch-head .item.cpu').count()).toBe(1);
    await clickIn(popup, '.notch-tiles .item.clock');
    await popup.locator('.calendar').waitFor({ timeout: WAIT_MS });
    // In place: the same popup window, now at the calendar's width.
    await waitUntil('the calendar placed', async () => {
      const [l, , r] = (await screen.box('popup').getAttribute('data-rect'))!.split(',').map(Number);
      return r - l === 380 && (await popupShown());
    });
    await popup.locator('.card.shown[data-kind="calendar"]').waitFor({ timeout: WAIT_MS });
    await new Promise((r) => setTimeout(r, 300));
    await shot('notch-calendar', popup, '.card');
    await closePopup();
    await patchSettings({ bar_theme: {}, bar_items: SETTINGS.bar_items });
  });
});

// The glyphs the panels, the picker and the music widget name.
const GLYPHS = [
  0xf001, 0xf04ae, 0xf03e4, 0xf040a, 0xf04ad, 0xf004, 0xf08a, 0xf026, 0xf027, 0xf028, 0xf0f3, 0xf025, 0xf108, 0xf130,
  0xf021, 0xf1de, 0xf078, 61515, 61516, 61512, 61521, 61478, 61479, 61480, 61444, 61578,
];

describe('the desktop music widget', () => {
  it('finds every glyph it names in the bundled icon font', async () => {
    const desk = await screen.readyFrame('desktop-0');
    const missing = await desk.evaluate(async (codes) => {
      await document.fonts.load('32px "JetBrainsMono NFP"', String.fromCodePoint(...codes));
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
      return codes
        .map((c) => String.fromCodePoint(c))
        .filter(
          (ch) => draw('32px "JetBrainsMono NFP", monospace', ch) === draw('32px "No Such Font Here", monospace', ch),
        )
        .map((ch) => ch.codePointAt(0)!.toString(16));
    }, GLYPHS);
    expect(missing).toEqual([]);
  });

  it('draws its four cards with the cover colour', async () => {
    const desk = await screen.readyFrame('desktop-0');
    for (const style of ['vinyl', 'poster', 'disc', 'line']) {
      await patchSettings({ widget_opts: { music: { style } } });
      await desk.locator(`.music.s-${style} .title`).waitFor({ timeout: WAIT_MS });
      expect(await desk.locator('.music .title').textContent()).toBe('Полёт шмеля');
      // The cover's own colour, a warm one.
      await expect
        .poll(() => desk.locator('.music').evaluate((e) => (e as HTMLElement).style.getPropertyValue('--c')), {
          timeout: WAIT_MS,
        })
        .toMatch(/^rgb\(\d+,\d+,\d+\)$/);
      const [r, , b] = (await desk.locator('.music').evaluate((e) => (e as HTMLElement).style.getPropertyValue('--c')))
        .slice(4, -1)
        .split(',')
        .map(Number);
      expect(r).toBeGreaterThan(b);
      await desk.evaluate(() => document.fonts.ready);
      await new Promise((res) => setTimeout(res, 300));
      await shot(`music-${style}`, desk, '.widget');
    }
  });

  it('the line card: its transport, the wheel on the music output, its mixer is a hit region', async () => {
    const desk = await screen.readyFrame('desktop-0');
    await desk.locator('.music.s-line').waitFor({ timeout: WAIT_MS });
    await clickIn(desk, '.music [aria-label="Пауза"]');
    await expect.poll(() => readSim('media.json')?.sessions?.[0]?.status, { timeout: WAIT_MS }).toBe(5);
    await clickIn(desk, '.music [aria-label="Играть"]');
    await expect.poll(() => readSim('media.json')?.sessions?.[0]?.status, { timeout: WAIT_MS }).toBe(4);

    // The music output is the default output (the headphones once the picker chose them).
    const fixture = readSim('audio.json');
    const def = fixture.default?.multimedia ?? fixture.default;
    const index = fixture.devices.findIndex((d: { id: string }) => d.id === def);
    const before = Math.round(fixture.devices[index].level * 100);
    const box = (await desk.locator('.music .pill').boundingBox())!;
    await screen.page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2);
    await screen.page.mouse.wheel(0, -100);
    await expect
      .poll(() => Math.round((readSim('audio.json')?.devices?.[index]?.level ?? 0) * 100), { timeout: WAIT_MS })
      .toBe(before + 2);

    await clickIn(desk, '.music .vol', 0.1, 'right');
    await desk.locator('.music .mixer [aria-label="Громкость плеера"]').waitFor({ timeout: WAIT_MS });
    await shot('music-line-mixer', desk, '.widget');
    // A click on the popover below the card reaches the page: the player is muted.
    await clickIn(desk, '.music .mixer [aria-label="Выключить звук плеера"]');
    await expect.poll(() => readSim('audio.json')?.devices?.[0]?.sessions?.[0]?.muted, { timeout: WAIT_MS }).toBe(true);
    await expect.poll(() => desk.locator('.music .mixer .value').first().textContent(), { timeout: WAIT_MS }).toBe('—');
    // Leaving the card closes the mixer after a while.
    await screen.page.mouse.move(100, 800, { steps: 2 });
    await desk.locator('.music .mixer').waitFor({ state: 'detached', timeout: WAIT_MS });
  });

  it('moves when dragged by its card, never by a button', async () => {
    const desk = await screen.readyFrame('desktop-0');
    const left = () => desk.locator('.widget').evaluate((e) => parseFloat((e as HTMLElement).style.left));
    const drag = async (selector: string) => {
      const box = (await desk.locator(selector).first().boundingBox())!;
      await screen.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await screen.page.mouse.down();
      await screen.page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2, { steps: 6 });
      await screen.page.mouse.up();
    };
    const x0 = await left();
    await drag('.music [aria-label="Следующий"]');
    await new Promise((r) => setTimeout(r, 300));
    expect(await left()).toBe(x0);
    await drag('.music .title');
    await expect.poll(left, { timeout: WAIT_MS }).toBeGreaterThanOrEqual(x0 + 40);
    const x1 = await left();
    await expect
      .poll(() => (program!.settingsFile()?.widgets as Record<string, { x: number }[]>)?.['0,0']?.[0]?.x, {
        timeout: WAIT_MS,
      })
      .toBe(x1);
  });
});
