// Files dragged from another program's file window on the virtual screen onto a desktop item
// of the real program: the page under the pointer gets its web view's drag-and-drop events,
// marks the item and hands the paths to the item's drop handler (a folder copies them in, or
// moves them with Shift held).
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Frame, type Locator } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CHROMIUM, Program, Screen, waitUntil, type MonitorSpec } from './program-support';

const MONITORS: MonitorSpec[] = [
  { x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' },
  { x: 1920, y: 0, width: 2560, height: 1440, scale: 1.25, taskbar: 'none' },
];
const SHOTS = process.env.KELVANE_E2E_SHOTS ?? '/tmp';
const FILES = ['Альфа.txt'];

let browser: Browser | undefined;
let context: BrowserContext;
let program: Program;
let screen: Screen;
let d0: Frame;
let d1: Frame;
let desktop: string;

const file = (name: string) => path.join(desktop, name);
const tile = (frame: Frame, id: string) => frame.locator(`.cell[data-id="${id}"]`);

/** The centre of an element; the screen draws other programs' windows afresh with each state. */
async function centre(l: Locator): Promise<{ x: number; y: number }> {
  const b = await waitUntil('a drawn element', () => l.boundingBox().catch(() => null));
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

/** A drag with the real mouse in small steps, as a hand moves it; `mid` runs before the release. */
async function drag(from: { x: number; y: number }, to: { x: number; y: number }, mid?: () => Promise<void>) {
  const mouse = screen.page.mouse;
  await mouse.move(from.x, from.y);
  await mouse.down();
  await mouse.move(from.x + 4, from.y + 4, { steps: 2 });
  await mouse.move(to.x, to.y, { steps: 12 });
  await mid?.();
  await mouse.up();
}

/** The whole screen, and the first monitor's icon column close up. */
async function shot(name: string): Promise<void> {
  await screen.page.screenshot({ path: path.join(SHOTS, `desk-grid-${name}.png`) });
  await screen.page.screenshot({
    path: path.join(SHOTS, `desk-grid-${name}-close.png`),
    clip: { x: 0, y: 140, width: 560, height: 460 },
  });
}

let documents: string;

beforeAll(async () => {
  // A file window of another program on the second monitor lists the Documents folder.
  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  documents = path.join(root, 'Документы');
  mkdirSync(documents);
  for (const name of ['план.txt', 'смета.txt']) writeFileSync(path.join(documents, name), name);
  const windows = [{ class: 'CabinetWClass', title: 'Документы', folder: documents, rect: [3400, 700, 4100, 1200] }];
  mkdirSync(path.join(root, 'sim'), { recursive: true });
  writeFileSync(path.join(root, 'sim', 'windows.json'), JSON.stringify({ windows }));
  program = await Program.start({ monitors: MONITORS, root });
  desktop = path.join(program.sim, 'Users', 'user', 'Desktop');
  mkdirSync(desktop, { recursive: true });
  for (const name of FILES) writeFileSync(file(name), name);
  mkdirSync(file('Проекты'));
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext({ viewport: { width: 2400, height: 1100 } });
  screen = await Screen.open(context, program);
  d0 = await screen.readyFrame('desktop-0');
  d1 = await screen.readyFrame('desktop-1');
  for (const name of FILES) await tile(d0, file(name)).waitFor({ timeout: 30_000 });
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
});

describe('files dropped on the icon grid', () => {
  it('a file dragged from the file window onto a folder tile is copied in, and moved with Shift', async () => {
    const target = tile(d0, file('Проекты'));
    await target.waitFor();
    const rowOf = (name: string) =>
      screen.page.locator(`.window.foreign .file[data-path="${path.join(documents, name)}"]`);
    await rowOf('план.txt').waitFor();
    await drag(await centre(rowOf('план.txt')), await centre(target), async () => {
      await expect.poll(() => target.getAttribute('class')).toContain('drop');
      await shot('file-drag');
    });
    await expect.poll(() => existsSync(path.join(file('Проекты'), 'план.txt'))).toBe(true);
    expect(existsSync(path.join(documents, 'план.txt'))).toBe(true);
    await expect.poll(() => target.getAttribute('class')).not.toContain('drop');

    await screen.page.keyboard.down('Shift');
    try {
      // Held over the tile until it shows it takes the drop, as a hand would.
      await drag(await centre(rowOf('смета.txt')), await centre(target), () =>
        expect.poll(() => target.getAttribute('class')).toContain('drop'),
      );
      await expect.poll(() => existsSync(path.join(file('Проекты'), 'смета.txt'))).toBe(true);
    } finally {
      await screen.page.keyboard.up('Shift');
    }
    expect(existsSync(path.join(documents, 'смета.txt'))).toBe(false);
  });
});
