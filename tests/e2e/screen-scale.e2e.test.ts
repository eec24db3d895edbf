// The virtual screen true to each monitor's scale: a view's page on a 125 % monitor sees
// devicePixelRatio 1.25 and the matching resolution media queries, as a web view there
// would, so the bar's islands it reports (in physical pixels) are where it draws them and
// its window region shows every island whole. Two monitors, 100 % and 125 %, as scripts/run.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Frame } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CHROMIUM, Program, repo, Screen, WAIT_MS, type MonitorSpec } from './program-support';

const MONITORS: MonitorSpec[] = [
  { x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' },
  { x: 1920, y: 0, width: 2560, height: 1440, scale: 1.25, taskbar: 'bottom' },
];

const SETTINGS = {
  bar_mode: { '0,0': 'pinned', '1920,0': 'pinned' },
  bar_items: { left: ['home'], center: ['clock'], right: ['traffic', 'cpu', 'memory'] },
};

const BARS = [
  { label: 'bar-0', scale: 1 },
  { label: 'bar-1', scale: 1.25 },
];

let program: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext;
let screen: Screen;
const islands = new Map<string, { rects: number[][]; radius: number }[]>(); // by view token
const frames = new Map<string, Frame>();

beforeAll(async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  program = await Program.start({ root, settings: SETTINGS, monitors: MONITORS });
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext({ viewport: { width: 1600, height: 700 } });
  const page = await context.newPage();
  page.on('websocket', (ws) => {
    const token = new URL(ws.url()).searchParams.get('view') ?? '';
    ws.on('framesent', (f) => {
      if (typeof f.payload !== 'string') return;
      const msg = JSON.parse(f.payload) as { cmd?: string; args?: { rects: number[][]; radius: number } };
      if (msg.cmd !== 'set_bar_islands' || !msg.args) return;
      islands.set(token, [...(islands.get(token) ?? []), msg.args]);
    });
  });
  screen = await Screen.open(context, program, page);
  for (const { label } of BARS) {
    const frame = await screen.readyFrame(label);
    await frame.locator('.bar:not(.concealed) .island').first().waitFor({ timeout: WAIT_MS });
    frames.set(label, frame);
  }
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
});

/** The islands as the virtual screen shows them, in physical pixels of the bar's window. */
async function islandsOnScreen(label: string): Promise<number[][]> {
  const frame = frames.get(label)!;
  const deskScale = Number(await screen.page.locator('#desk').getAttribute('data-scale'));
  const box = await screen.box(label).boundingBox();
  if (!box || !(deskScale > 0)) return [];
  const out: number[][] = [];
  for (const island of await frame.locator('.island').all()) {
    const r = await island.boundingBox();
    if (!r) continue;
    out.push([(r.x - box.x) / deskScale, (r.y - box.y) / deskScale, r.width / deskScale, r.height / deskScale]);
  }
  return out;
}

async function tokenOf(frame: Frame): Promise<string> {
  return frame.evaluate(
    () =>
      (JSON.parse(document.querySelector('meta[name="kelvane-bridge"]')!.getAttribute('content')!) as { token: string })
        .token,
  );
}

describe("the virtual screen at each monitor's scale", () => {
  it.each(BARS)("$label sees its monitor's scale ($scale) as a web view there would", async ({ label, scale }) => {
    const frame = frames.get(label)!;
    const seen = await frame.evaluate(() => ({
      ratio: window.devicePixelRatio,
      exact100: matchMedia('(resolution: 1dppx)').matches,
      exact125: matchMedia('(resolution: 1.25dppx)').matches,
      min125: matchMedia('(min-resolution: 1.25dppx)').matches,
      max110: matchMedia('(max-resolution: 1.1dppx)').matches,
      dpi120: matchMedia('(min-resolution: 120dpi)').matches,
      webkit: matchMedia('(-webkit-min-device-pixel-ratio: 1.2)').matches,
    }));
    const at125 = scale === 1.25;
    expect(seen).toEqual({
      ratio: scale,
      exact100: !at125,
      exact125: at125,
      min125: at125,
      max110: !at125,
      dpi120: at125,
      webkit: at125,
    });
  });

  it.each(BARS)('$label reports every island where the screen shows it, inside its window', async ({ label }) => {
    const frame = frames.get(label)!;
    const token = await tokenOf(frame);
    const close = (a: number[][], b: number[][]) =>
      a.length === b.length && a.every((r, i) => r.every((v, k) => Math.abs(v - b[i][k]) <= 2));
    // The last report matches the islands as drawn on the screen (within rounding).
    await expect
      .poll(async () => close(islands.get(token)?.at(-1)?.rects ?? [], await islandsOnScreen(label)), {
        timeout: WAIT_MS,
      })
      .toBe(true);
    const rects = islands.get(token)!.at(-1)!.rects;
    expect(rects).toHaveLength(3); // home, clock, the right island
    const rect = (await screen.box(label).getAttribute('data-rect'))!.split(',').map(Number);
    const width = rect[2] - rect[0];
    const [left, center, right] = rects;
    expect(left[0]).toBe(0);
    expect(center[0]).toBeGreaterThan(left[0] + left[2]);
    expect(right[0]).toBeGreaterThan(center[0] + center[2]);
    // The right island ends inside the window, on its right edge's margin, not past it.
    expect(right[0] + right[2]).toBeLessThanOrEqual(width);
    expect(right[0] + right[2]).toBeGreaterThan(width - 40);
    // The centre island sits in the middle of the window.
    expect(Math.abs(center[0] + center[2] / 2 - width / 2)).toBeLessThanOrEqual(2);
  });

  it('takes a screenshot of each bar', async () => {
    for (const { label } of BARS) {
      await frames.get(label)!.evaluate(() => document.fonts.ready);
      const out = path.join(repo, 'test-results', `screen-scale-${label}.png`);
      await screen.box(label).screenshot({ path: out });
      console.log(`[e2e] screenshot: ${out}`);
    }
  });
});
