// A wheel step on the bar's volume face on the stand-in desktop, in Chromium: the time from
// the wheel event in the bar's page to the `volume` event's new level drawn in the face
// (`volume_step` through the default-output volume thread, the endpoint's change
// notification and the hub's publication). Median of the steps; target < 10 ms.
//   node bench/media/volume-step.mjs [steps]   (KELVANE_PROGRAM picks the build, default dev)
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const steps = Number(process.argv[2] ?? 41);
const program = process.env.KELVANE_PROGRAM ?? path.join(repo, 'build/dev/app/corvalt');
const require = createRequire(path.join(repo, 'ui/package.json'));
const { chromium } = require('playwright-core');

if (!existsSync(program)) throw new Error(`program not built: ${program}`);

const root = mkdtempSync(path.join(tmpdir(), 'kvs-'));
const sim = path.join(root, 'sim');
const data = path.join(root, 'appdata', 'Kelvane');
mkdirSync(sim, { recursive: true });
mkdirSync(data, { recursive: true });
const writeSim = (name, value) => {
  writeFileSync(path.join(sim, `${name}.tmp`), JSON.stringify(value));
  renameSync(path.join(sim, `${name}.tmp`), path.join(sim, name));
};
writeFileSync(path.join(sim, 'monitors.json'), JSON.stringify({ monitors: [{ x: 0, y: 0, width: 1920, height: 1080, taskbar: 'bottom' }] }));
writeSim('audio.json', {
  devices: [
    { id: 'spk', name: 'Динамики (Realtek Audio)', form: 1, level: 0.5, muted: false, sessions: [] },
    { id: 'usb', name: 'Наушники (USB Audio)', form: 3, level: 0.3, muted: false, sessions: [] },
  ],
  default: 'spk',
});
writeFileSync(
  path.join(data, 'settings.json'),
  JSON.stringify({ bar_mode: { '0,0': 'pinned' }, bar_items: { left: [], center: ['clock'], right: ['volume'] } }),
);
const proxy = 'http://127.0.0.1:9';
const proc = spawn(program, [], {
  cwd: root,
  env: {
    ...process.env,
    https_proxy: proxy, HTTPS_PROXY: proxy, http_proxy: proxy, ALL_PROXY: proxy, all_proxy: proxy,
    NO_PROXY: '127.0.0.1,localhost,::1', no_proxy: '127.0.0.1,localhost,::1',
    KELVANE_UPDATE_URL: process.env.KELVANE_UPDATE_URL || 'https://127.0.0.1:9/',
    KELVANE_SIM_ROOT: sim,
    APPDATA: path.join(root, 'appdata'),
    KELVANE_HOST_PORT: '0',
  },
  stdio: ['ignore', 'ignore', 'inherit'],
});
const urlFile = path.join(sim, 'screen-url');
for (let i = 0; i < 600 && !existsSync(urlFile); i++) await new Promise((r) => setTimeout(r, 50));

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
let failed = false;
try {
  const page = await browser.newPage({ viewport: { width: 1920, height: 1100 } });
  await page.goto(readFileSync(urlFile, 'utf8').trim());
  await page.locator('body[data-ready="true"]').waitFor({ timeout: 30_000 });
  await page.locator('.window.view[data-label="bar-0"] iframe').waitFor({ state: 'attached', timeout: 30_000 });
  let bar;
  while (!(bar = page.frame({ name: 'bar-0' }))) await new Promise((r) => setTimeout(r, 50));
  await bar.waitForFunction(() => window.__cvReady === true, undefined, { timeout: 30_000 });
  const label = bar.locator('.item.volume .label');
  await label.waitFor({ timeout: 30_000 });
  await bar.waitForFunction(() => document.querySelector('.item.volume .label')?.textContent === '50%', undefined, { timeout: 30_000 });

  // The wheel's moment (captured before the face's own handler) and the moment the label
  // shows a new level, both on the bar page's clock.
  await bar.evaluate(() => {
    window.addEventListener('wheel', () => (window.__wheelAt = performance.now()), { capture: true });
    const el = document.querySelector('.item.volume .label');
    new MutationObserver(() => (window.__drawnAt = performance.now())).observe(el, {
      subtree: true, characterData: true, childList: true,
    });
  });
  const box = await bar.locator('.item.volume').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const times = [];
  let level = 50;
  for (let i = 0; i < steps; i++) {
    const up = i % 2 === 0;
    level += up ? 2 : -2;
    await bar.evaluate(() => ((window.__wheelAt = 0), (window.__drawnAt = 0)));
    await page.mouse.wheel(0, up ? -100 : 100);
    await bar.waitForFunction((want) => document.querySelector('.item.volume .label')?.textContent === want, `${level}%`, {
      timeout: 10_000,
      polling: 'raf',
    });
    const { wheelAt, drawnAt } = await bar.evaluate(() => ({ wheelAt: window.__wheelAt, drawnAt: window.__drawnAt }));
    times.push(drawnAt - wheelAt);
    await new Promise((r) => setTimeout(r, 100));
  }
  const audio = JSON.parse(readFileSync(path.join(sim, 'audio.json'), 'utf8'));
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(
    `[bench] volume_step to the volume event drawn in the bar: median ${median.toFixed(1)} ms over ${steps} steps ` +
      `(min ${sorted[0].toFixed(1)}, max ${sorted.at(-1).toFixed(1)}); endpoint level now ${audio.devices[0].level}; target < 10 ms`,
  );
  if (median >= 10) failed = true;
} finally {
  await browser.close();
  proc.kill('SIGTERM');
  await new Promise((r) => proc.once('exit', r));
  rmSync(root, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
