// The settings window's service and widgets pages in the running program: the time from a
// navigation click to the page drawn (target under 100 ms each), and the live timers of the
// window after twenty rounds through every page (target: as many as before).
//   node bench/ui/settings-pages.mjs [rounds]
// Program: build/release/app/corvalt, else build/dev/app/corvalt, or KELVANE_PROGRAM.
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, repo, startProgram } from '../host/common.mjs';

const ROUNDS = Number(process.argv[2] ?? 20);
const PAGES = ['widgets', 'spotify', 'claude', 'codex', 'opencode'];
const program =
  process.env.KELVANE_PROGRAM ??
  [path.join(repo, 'build/release/app/corvalt'), path.join(repo, 'build/dev/app/corvalt')].find(existsSync);
if (!program) throw new Error('no program built (set KELVANE_PROGRAM)');

const { screenUrl, stop } = await startProgram({
  prefix: 'kvb-',
  monitors: [
    { x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' },
    { x: 1920, y: 0, width: 1280, height: 1024, scale: 1, taskbar: 'none' },
  ],
  // Every widget placed and every polling option on, so each page draws its most.
  settings: {
    widgets: { '0,0': ['clock', 'calendar', 'system', 'music'].map((id) => ({ id, x: 10, y: 10 })) },
    claude: { show: 'app', apps: ['claude.exe', 'cursor.exe'] },
    opencode: { show: 'app' },
  },
  prepare: ({ root }) =>
    writeFileSync(
      path.join(root, 'topics.json'),
      JSON.stringify({
        'media-sources': ['Spotify.exe', 'chrome.exe'],
        'audio-devices': [{ id: 'spk', name: 'Динамики (Realtek Audio)', form: 1, default: true }],
      }),
    ),
  program,
  env: (root) => ({ USERPROFILE: path.join(root, 'home'), KELVANE_TEST_TOPICS: path.join(root, 'topics.json') }),
  stderr: 'ignore',
});

async function until(what, probe, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const browser = await launchChromium(['--disable-background-timer-throttling', '--disable-renderer-backgrounding']);
try {
  const context = await browser.newContext({ viewport: { width: 1800, height: 1000 } });
  // Live timers per frame: intervals until cleared, time-outs until they fire or are cleared.
  await context.addInitScript(() => {
    const live = new Set();
    const { setTimeout: st, clearTimeout: ct, setInterval: si, clearInterval: ci } = window;
    window.setTimeout = (fn, ms, ...a) => {
      const id = st(
        (...b) => {
          live.delete(id);
          return typeof fn === 'function' ? fn(...b) : undefined;
        },
        ms,
        ...a,
      );
      live.add(id);
      return id;
    };
    window.clearTimeout = (id) => (live.delete(id), ct(id));
    window.setInterval = (fn, ms, ...a) => {
      const id = si(fn, ms, ...a);
      live.add(id);
      return id;
    };
    window.clearInterval = (id) => (live.delete(id), ci(id));
    window.__benchTimers = () => live.size;
  });
  const page = await context.newPage();
  await page.goto(screenUrl);
  await page.locator('body[data-ready="true"]').waitFor({ timeout: 30_000 });
  const frameOf = (label) => until(label, () => page.frame({ name: label }));
  const bar = await frameOf('bar-0');
  await bar.waitForFunction(() => window.__cvReady === true, undefined, { timeout: 30_000 });
  await page
    .locator('.window.view[data-label="bar-0"] iframe')
    .evaluate((el) => el.contentWindow.focus());
  await page.keyboard.press('ContextMenu');
  const settings = await frameOf('settings');
  await settings.waitForFunction(() => window.__cvSettingsDrawn !== undefined, undefined, { timeout: 30_000 });

  // One visit: click, wait for the page's section, then for the frame that shows it.
  const visit = (id) =>
    settings.evaluate(async (id) => {
      const t0 = performance.now();
      document.querySelector(`.nav-row[data-page="${id}"]`).click();
      while (!document.querySelector(`section[data-page="${id}"]`)) await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return performance.now() - t0;
    }, id);

  await visit('general');
  // The first visit of each page loads nothing more (one chunk), but warms the caches.
  for (const id of PAGES) await visit(id);
  await visit('general');
  const before = await settings.evaluate(() => window.__benchTimers());
  const times = Object.fromEntries(PAGES.map((p) => [p, []]));
  for (let r = 0; r < ROUNDS; r++) {
    for (const id of PAGES) times[id].push(await visit(id));
    await visit('general');
  }
  await new Promise((r) => setTimeout(r, 200));
  const after = await settings.evaluate(() => window.__benchTimers());
  let worst = 0;
  for (const id of PAGES) {
    const s = times[id].sort((a, b) => a - b);
    const p50 = s[Math.floor(s.length / 2)];
    const max = s.at(-1);
    worst = Math.max(worst, p50);
    console.log(`[bench] settings page ${id}: click to drawn p50 ${p50.toFixed(1)} ms, max ${max.toFixed(1)} ms`);
  }
  console.log(`[bench] live timers of the settings window before ${before}, after ${ROUNDS} rounds ${after}`);
  console.log(worst < 100 && after <= before ? '[bench] within target' : '[bench] OUTSIDE target');
} finally {
  await browser.close();
  await stop();
}
