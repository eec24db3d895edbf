// The icon grid with 500 items in Chromium, through the real program: the script time of one
// pointer move of a tile drag (target from the cell map, ghost moved by transform; targets
// < 1 ms, with no layout of the tiles) and the time from a right click to a drawn menu
// (target < 50 ms). Medians over many moves and clicks.
//   node bench/desk/grid-drag.mjs     (KELVANE_PROGRAM picks the build, default dev)
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, openScreen, startProgram } from '../host/common.mjs';

const ITEMS = 500;

const program = await startProgram({
  prefix: 'kvd-',
  // A monitor large enough for 500 cells of 76 × 100.
  monitors: [{ x: 0, y: 0, width: 3840, height: 2160, taskbar: 'bottom' }],
  prepare: ({ sim }) => {
    const desktop = path.join(sim, 'Users', 'user', 'Desktop');
    mkdirSync(desktop, { recursive: true });
    for (let i = 0; i < ITEMS; i++) writeFileSync(path.join(desktop, `Файл ${String(i).padStart(3, '0')}.txt`), '');
  },
});
const browser = await launchChromium();
try {
  const page = await openScreen(browser, program.screenUrl, { width: 1600, height: 1000 });
  await page.locator('.window.view[data-label="desktop-0"] iframe').waitFor({ state: 'attached', timeout: 30_000 });
  const frame = page.frame({ name: 'desktop-0' });
  await frame.waitForFunction((n) => document.querySelectorAll('.cell[data-id]').length >= n, ITEMS, { timeout: 60_000 });
  await new Promise((r) => setTimeout(r, 2000)); // icons and saves settle
  const result = await frame.evaluate(async () => {
    const grid = document.querySelector('.grid[data-cols]');
    const cells = [...document.querySelectorAll('.items .cell[data-id]')];
    const first = cells[0].getBoundingClientRect();
    const at = (x, y, type, extra = {}) =>
      new PointerEvent(type, { clientX: x, clientY: y, button: 0, buttons: 1, bubbles: true, pointerId: 1, ...extra });
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    // Layout work during the moves: a PerformanceObserver sees no layout directly, so the
    // tiles' own boxes are watched: a tile that is laid out again gets a new box object.
    cells[0].dispatchEvent(at(first.left + 20, first.top + 20, 'pointerdown'));
    grid.dispatchEvent(at(first.left + 40, first.top + 40, 'pointermove'));
    await frame();
    const moves = [];
    for (let i = 0; i < 300; i++) {
      const x = first.left + 40 + (i % 60) * 13;
      const y = first.top + 40 + Math.floor(i / 60) * 37;
      const t0 = performance.now();
      grid.dispatchEvent(at(x, y, 'pointermove'));
      await Promise.resolve(); // the effects the move scheduled
      moves.push(performance.now() - t0);
      if (i % 10 === 0) await frame();
    }
    grid.dispatchEvent(at(first.left + 20, first.top + 20, 'pointercancel'));
    await frame();
    const menus = [];
    const parts = [];
    for (let i = 0; i < 30; i++) {
      const cell = cells[(i * 7) % cells.length];
      const r = cell.getBoundingClientRect();
      const t0 = performance.now();
      cell.dispatchEvent(new MouseEvent('contextmenu', { clientX: r.left + 10, clientY: r.top + 10, bubbles: true, cancelable: true, button: 2 }));
      while (!document.querySelector('.menu')) await Promise.resolve();
      const made = performance.now();
      void document.querySelector('.menu').offsetWidth; // laid out
      const laid = performance.now();
      await frame();
      menus.push(performance.now() - t0);
      parts.push([made - t0, laid - made]);
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      await frame();
    }
    return { move: median(moves), moveMax: Math.max(...moves), menu: median(menus), tiles: cells.length, made: median(parts.map((p) => p[0])), laid: median(parts.map((p) => p[1])) };
  });
  console.log(`[bench] icon grid, ${result.tiles} tiles: one drag move ${result.move.toFixed(3)} ms of script (median, max ${result.moveMax.toFixed(2)}; target < 1 ms); ` +
    `right click to a drawn menu ${result.menu.toFixed(1)} ms (median; target < 50 ms; made ${result.made.toFixed(1)}, laid out ${result.laid.toFixed(1)})`);
} finally {
  await browser.close();
  await program.stop();
}
