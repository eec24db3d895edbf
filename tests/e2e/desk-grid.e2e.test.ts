// The icon grid as a user works it, through the real program on two stand-in monitors (the
// second at 125 %) with real files on the stand-in Desktop: the real mouse and keys of the
// virtual screen select, delete, rename, merge and carry tiles to the other monitor, and the
// files, the Trash and the layout file show what happened.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import type { Frame } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { centre, Desk, tile } from './desk-support';
import { waitUntil, type Screen } from './program-support';

const FILES = ['Альфа.txt', 'Бета.txt', 'Гамма.txt', 'Дельта.txt', 'Ёж.txt', 'Жук.txt', 'Зима.txt'];

let desk: Desk;
let screen: Screen;
let d0: Frame;
let d1: Frame;

const file = (name: string) => desk.file(name);
const layoutFile = () => {
  const f = path.join(desk.program.dataDir, 'desktop-layout.json');
  return existsSync(f)
    ? (JSON.parse(readFileSync(f, 'utf8')) as {
        monitors: Record<
          string,
          { cells: Record<string, [number, number]>; folders: { name: string; items: string[] }[] }
        >;
      })
    : null;
};

beforeAll(async () => {
  desk = await Desk.open({ files: FILES });
  ({ screen, d0, d1 } = desk);
});

afterAll(async () => {
  await desk?.close();
});

const selectedIds = (frame: Frame) =>
  frame.locator('.selected').evaluateAll((els) => els.map((e) => e.closest<HTMLElement>('[data-id]')?.dataset.id));

const exStyle = (label: string) => screen.box(label).evaluate((el) => Number((el as HTMLElement).dataset.exStyle));
const WS_EX_NOACTIVATE = 0x08000000;
const CLICK_THROUGH = 0x80020; // WS_EX_LAYERED | WS_EX_TRANSPARENT

describe('the icon grid on the virtual screen', () => {
  it('takes the keyboard while a tile is selected and gives it back after Escape', async () => {
    await expect.poll(async () => (await exStyle('desktop-0')) & WS_EX_NOACTIVATE).toBe(WS_EX_NOACTIVATE);
    await tile(d0, file('Дельта.txt')).click();
    await expect.poll(async () => (await exStyle('desktop-0')) & WS_EX_NOACTIVATE).toBe(0);
    await screen.page.keyboard.press('Escape');
    await expect.poll(() => selectedIds(d0)).toEqual([]);
    await expect.poll(async () => (await exStyle('desktop-0')) & WS_EX_NOACTIVATE).toBe(WS_EX_NOACTIVATE);
  });

  it('a drag released over the taskbar moves nothing and leaves the page click-through', async () => {
    const id = file('Дельта.txt');
    const before = await waitUntil('the cell of the file', () => layoutFile()?.monitors['0,0']?.cells[id]);
    const bar = screen.page.locator('.window.foreign[data-class="Shell_TrayWnd"]');
    const over = await centre(bar);
    await desk.drag(await centre(tile(d0, id)), over);
    // The page took the mouse everywhere while the drag ran; released, it lets clicks through
    // again where it draws nothing.
    const grid = await d0.locator('.grid[data-cols]').boundingBox();
    await screen.page.mouse.move(grid!.x + grid!.width * 0.7, grid!.y + grid!.height * 0.8);
    await expect.poll(async () => (await exStyle('desktop-0')) & CLICK_THROUGH).toBe(CLICK_THROUGH);
    await tile(d0, id).waitFor();
    expect(layoutFile()?.monitors['0,0']?.cells[id]).toEqual(before);
  });

  it('click, Ctrl+click and Delete send the files to the Trash', async () => {
    await tile(d0, file('Альфа.txt')).click();
    await expect.poll(() => selectedIds(d0)).toEqual([file('Альфа.txt')]);
    await tile(d0, file('Бета.txt')).click({ modifiers: ['Control'] });
    await expect.poll(async () => (await selectedIds(d0)).sort()).toEqual([file('Альфа.txt'), file('Бета.txt')]);
    await screen.page.keyboard.press('Delete');
    const trash = path.join(desk.program.sim, 'Trash', 'files');
    await expect
      .poll(() => existsSync(path.join(trash, 'Альфа.txt')) && existsSync(path.join(trash, 'Бета.txt')))
      .toBe(true);
    expect(existsSync(file('Альфа.txt'))).toBe(false);
    await tile(d0, file('Альфа.txt')).waitFor({ state: 'detached' });
  });

  it('F2, typing and Enter rename the file on disk, and it keeps its cell', async () => {
    const before = await waitUntil(
      'the layout with the file',
      () => layoutFile()?.monitors['0,0']?.cells[file('Гамма.txt')],
    );
    await tile(d0, file('Гамма.txt')).click();
    await screen.page.keyboard.press('F2');
    const editor = d0.locator('textarea.itemname');
    await editor.waitFor();
    // The name without its ending is selected: typing replaces it.
    await screen.page.keyboard.type('Отчёт');
    await desk.shot('rename');
    await screen.page.keyboard.press('Enter');
    await expect.poll(() => existsSync(file('Отчёт.txt'))).toBe(true);
    expect(existsSync(file('Гамма.txt'))).toBe(false);
    await expect.poll(() => layoutFile()?.monitors['0,0']?.cells[file('Отчёт.txt')]).toEqual(before);
    await tile(d0, file('Отчёт.txt')).waitFor();
    await expect.poll(() => selectedIds(d0)).toEqual([file('Отчёт.txt')]);
  });

  it('a click on the empty desktop clears the selection', async () => {
    await tile(d0, file('Дельта.txt')).click();
    await expect.poll(() => selectedIds(d0)).toEqual([file('Дельта.txt')]);
    const grid = await d0.locator('.grid[data-cols]').boundingBox();
    // A hand's click: the hit test looks at the buttons every 30 ms, as on the real desktop.
    await screen.page.mouse.move(grid!.x + grid!.width * 0.7, grid!.y + grid!.height * 0.8);
    await screen.page.mouse.down();
    await new Promise((r) => setTimeout(r, 150));
    await screen.page.mouse.up();
    await expect.poll(() => selectedIds(d0)).toEqual([]);
  });

  it('Shift+right click shows the shell menu at the pointer', async () => {
    const at = await centre(tile(d0, file('Дельта.txt')));
    // The tile is selected first, as a hand does: the page then holds the keyboard too.
    await tile(d0, file('Дельта.txt')).click();
    await screen.page.keyboard.down('Shift');
    await screen.page.mouse.click(at.x, at.y, { button: 'right' });
    await screen.page.keyboard.up('Shift');
    const menu = screen.page.locator('#shell-menu');
    await menu.waitFor();
    // The menu's point is the pointer's, in physical pixels of the first monitor.
    const box = await screen.page.locator('#desk').evaluate((el) => ({
      scale: Number((el as HTMLElement).dataset.scale),
      rect: el.getBoundingClientRect().toJSON() as DOMRect,
    }));
    const x = Number(await menu.getAttribute('data-x'));
    const y = Number(await menu.getAttribute('data-y'));
    expect(Math.abs(box.rect.left + x * box.scale - at.x)).toBeLessThan(3);
    expect(Math.abs(box.rect.top + y * box.scale - at.y)).toBeLessThan(3);
    await desk.shot('shell-menu');
    await screen.page.mouse.click(5, 5);
    await menu.waitFor({ state: 'detached' });
  });

  it('a drag of one item onto another makes the folder "Папка"', async () => {
    const from = await centre(tile(d0, file('Ёж.txt')));
    const to = await centre(tile(d0, file('Жук.txt')));
    await desk.drag(from, to, async () => {
      await expect.poll(() => tile(d0, file('Жук.txt')).getAttribute('class')).toContain('drop');
      await desk.shot('mid-drag');
    });
    await expect
      .poll(() => layoutFile()?.monitors['0,0']?.folders.map((f) => [f.name, f.items]))
      .toEqual([['Папка', [file('Жук.txt'), file('Ёж.txt')]]]);
    await expect.poll(() => d0.locator('.cell .label').allTextContents()).toContain('Папка');
  });

  it('a drag from the first monitor onto the second shows the ghost there and lands under the pointer', async () => {
    const id = file('Зима.txt');
    const from = await centre(tile(d0, id));
    const grid1 = await d1.locator('.grid[data-cols]').boundingBox();
    const to = { x: grid1!.x + grid1!.width * 0.4, y: grid1!.y + grid1!.height * 0.5 };
    let slot = { left: 0, top: 0 };
    await desk.drag(from, to, async () => {
      await d1.locator('.ghost.incoming').waitFor();
      const s = d1.locator('.slot');
      // The ghost shows from the first move over this monitor; the slot follows the pointer's
      // later moves a message behind, so wait for the cell under where the pointer came to rest.
      await expect
        .poll(async () => {
          const b = await s.boundingBox().catch(() => null);
          return !!b && to.x >= b.x - 4 && to.x < b.x + b.width + 4 && to.y >= b.y - 2 && to.y < b.y + b.height + 2;
        })
        .toBe(true);
      slot = await s.evaluate((el) => ({
        left: parseFloat((el as HTMLElement).style.left),
        top: parseFloat((el as HTMLElement).style.top),
      }));
      await desk.shot('cross-monitor');
    });
    await tile(d1, id).waitFor();
    await expect.poll(() => tile(d0, id).count()).toBe(0);
    await expect.poll(() => d1.locator('.ghost').count()).toBe(0);
    // The tile stands where the slot was, and the layout file agrees: cell = (left − ox) / sw
    // with the second monitor's cells 76 × 100 physical pixels at 125 %.
    const style = await tile(d1, id).evaluate((el) => [
      parseFloat((el as HTMLElement).style.left),
      parseFloat((el as HTMLElement).style.top),
    ]);
    expect(style[0]).toBeCloseTo(slot.left - 4, 3);
    expect(style[1]).toBeCloseTo(slot.top - 2, 3);
    const cell = [Math.round((slot.left - 4 - 14 / 1.25) / (76 / 1.25)), Math.round((slot.top - 2 - 2 / 1.25) / 80)];
    await expect.poll(() => layoutFile()?.monitors['1920,0']?.cells[id]).toEqual(cell);
    expect(layoutFile()?.monitors['0,0']?.cells[id]).toBeUndefined();
  });
});
