// The popup in the running program, clicked on the virtual screen as a user clicks: the
// clock face opens the calendar under the bar and closes it again, a click on another
// program's window closes it, the auto bar stays revealed meanwhile, and the launcher starts
// programs and power actions (probes on PATH stand in for wt.exe and shutdown.exe).
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Frame } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CHROMIUM, Program, Screen, repo, waitUntil } from './program-support';

const VIEWPORT = { width: 1600, height: 900 };

let program: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext;
let screen: Screen;
let probes: string;

const probeLog = () => path.join(probes, 'started.log');
const started = () => (existsSync(probeLog()) ? readFileSync(probeLog(), 'utf8').split('\n').filter(Boolean) : []);

/** Screen-page coordinates of a desktop position (physical pixels). */
async function screenPoint(x: number, y: number) {
  return screen.page.evaluate(
    ([px, py]) => {
      const desk = document.getElementById('desk')!;
      const box = desk.getBoundingClientRect();
      const scale = Number(desk.dataset.scale);
      const [ox, oy] = (desk.dataset.origin ?? '0,0').split(',').map(Number);
      return { x: box.left + (px - ox + 0.5) * scale, y: box.top + (py - oy + 0.5) * scale };
    },
    [x, y] as const,
  );
}

async function pointTo(x: number, y: number) {
  const at = await screenPoint(x, y);
  await screen.page.mouse.move(at.x, at.y, { steps: 3 });
}

const revealed = (bar: Frame) => bar.evaluate(() => !document.querySelector('.bar')!.classList.contains('concealed'));

async function popupShown(): Promise<boolean> {
  return screen.box('popup').evaluate((e) => !e.classList.contains('hidden'));
}

/** Clicks the centre of an element of a view's frame with the real mouse of the screen page. */
async function clickIn(frame: Frame, selector: string) {
  const el = frame.locator(selector).first();
  await el.waitFor({ timeout: 30_000 });
  const box = (await el.boundingBox())!;
  await screen.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 2 });
  await screen.page.mouse.down();
  await screen.page.mouse.up();
}

async function revealBar() {
  await pointTo(900, 0);
  const bar = await screen.readyFrame('bar-0');
  await waitUntil('bar-0 revealed', () => revealed(bar));
}

async function openFromBar(face: string, inside: string): Promise<Frame> {
  await revealBar();
  await clickIn(await screen.readyFrame('bar-0'), `.item.${face}`);
  await waitUntil(`the ${face} popup shown`, popupShown);
  const popup = await screen.readyFrame('popup');
  await popup.locator(inside).waitFor({ timeout: 30_000 });
  return popup;
}

async function closed() {
  await waitUntil('the popup hidden', async () => !(await popupShown()));
}

async function shot(name: string) {
  const dir = path.join(repo, 'test-results');
  mkdirSync(dir, { recursive: true });
  await screen.page.screenshot({ path: path.join(dir, `popup-${name}.png`) });
}

beforeAll(async () => {
  probes = mkdtempSync(path.join(tmpdir(), 'kvp-'));
  for (const name of ['wt.exe', 'shutdown.exe']) {
    const file = path.join(probes, name);
    writeFileSync(file, `#!/bin/sh\necho "${name} $*" >> '${probeLog()}'\n`);
    chmodSync(file, 0o755);
  }
  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  mkdirSync(path.join(root, 'sim'), { recursive: true });
  writeFileSync(
    path.join(root, 'sim', 'windows.json'),
    JSON.stringify({ windows: [{ class: 'Notepad', title: 'Заметки', monitor: 0, maximised: true }] }),
  );
  program = await Program.start({
    root,
    monitors: [{ x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' }],
    env: { PATH: `${probes}:${process.env.PATH}`, KELVANE_UPDATE_URL: 'https://127.0.0.1:9/' },
  });
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext({ viewport: VIEWPORT });
  screen = await Screen.open(context, program);
  await screen.readyFrame('popup');
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
  rmSync(probes, { recursive: true, force: true });
});

describe('popup on the virtual screen', () => {
  it('the clock opens the calendar under the bar; a second click closes it', async () => {
    const popup = await openFromBar('clock', '.calendar');
    const [left, top, right] = (await screen.box('popup').getAttribute('data-rect'))!.split(',').map(Number);
    const barRect = (await screen.box('bar-0').getAttribute('data-rect'))!.split(',').map(Number);
    expect(top).toBe(barRect[3] + 8);
    expect(right - left).toBe(380);
    expect(await popup.locator('.day').count()).toBe(42);
    await waitUntil('the card shown', () => popup.evaluate(() => document.querySelector('.card.shown') !== null));
    await shot('calendar');

    await clickIn(await screen.readyFrame('bar-0'), '.item.clock');
    await closed();
    await shot('closed');
  });

  it('a click on another program closes it; the auto bar stays revealed while it is open', async () => {
    await openFromBar('clock', '.calendar');
    // Away from the bar and the card: an auto bar would hide after 450 ms.
    await pointTo(1500, 700);
    await new Promise((r) => setTimeout(r, 900));
    expect(await popupShown()).toBe(true);
    const bar = await screen.readyFrame('bar-0');
    expect(await revealed(bar)).toBe(true);

    // The press lands on the other program's maximised window.
    await screen.page.mouse.down();
    await screen.page.mouse.up();
    await closed();
    await shot('outside-click');
    // Nothing holds the bar any more.
    await waitUntil('bar-0 concealed', async () => !(await revealed(bar)));
  });

  it('the launcher starts the terminal, locks at once and shuts down on the second click', async () => {
    let popup = await openFromBar('home', '.launcher');
    await shot('launcher');
    await popup.locator('button[data-id="terminal"]').waitFor({ timeout: 30_000 });
    await clickIn(popup, 'button[data-id="terminal"]');
    await waitUntil('wt.exe started', () => started().includes('wt.exe '));
    await closed();

    popup = await openFromBar('home', '.launcher');
    await clickIn(popup, 'button[data-action="shutdown"]');
    await waitUntil(
      'the second click asked for',
      async () => (await popup.locator('.hint').textContent()) === 'Нажмите ещё раз: выключение',
    );
    await shot('confirm');
    expect(started().some((l) => l.startsWith('shutdown.exe'))).toBe(false);
    await clickIn(popup, 'button[data-action="shutdown"]');
    await waitUntil('shutdown.exe started', () => started().includes('shutdown.exe /s /t 0'));
    await closed();

    popup = await openFromBar('home', '.launcher');
    await clickIn(popup, 'button[data-action="lock"]');
    await waitUntil('the workstation locked', () => program!.calls().some((c) => c.name === 'LockWorkStation'));
    await closed();
  });
});
