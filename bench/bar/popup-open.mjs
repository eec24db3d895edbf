// How long a click on a bar face takes to show its popup card, as a user sees it: the real
// program on one stand-in monitor with a pinned bar, its virtual screen in Chromium, the
// mouse released on the clock face, until the popup's window is shown on the screen page
// with its calendar drawn. Opens and closes it `runs` times (20 unless told), then measures
// the whole program's CPU at rest with no popup open.
//   node bench/bar/popup-open.mjs [runs]   (KELVANE_PROGRAM picks the build, default release)
// Goals: median < 60 ms, worst < 150 ms.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const runs = Number(process.argv[2] ?? 20);
const program = process.env.KELVANE_PROGRAM ?? path.join(repo, 'build/release/app/corvalt');
const require = createRequire(path.join(repo, 'ui/package.json'));
const { chromium } = require('playwright-core');

const root = mkdtempSync(path.join(tmpdir(), 'kvb-'));
const sim = path.join(root, 'sim');
const data = path.join(root, 'appdata', 'Kelvane');
mkdirSync(sim, { recursive: true });
mkdirSync(data, { recursive: true });
writeFileSync(
  path.join(sim, 'monitors.json'),
  JSON.stringify({ monitors: [{ x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' }] }),
);
writeFileSync(path.join(data, 'settings.json'), JSON.stringify({ bar_mode: { '0,0': 'pinned' } }));
const closedProxy = 'http://127.0.0.1:9';
const proc = spawn(program, [], {
  cwd: root,
  env: {
    ...process.env,
    // Nothing leaves the machine: every proxy is a closed loopback port, loopback is reached directly.
    https_proxy: closedProxy,
    HTTPS_PROXY: closedProxy,
    http_proxy: closedProxy,
    ALL_PROXY: closedProxy,
    all_proxy: closedProxy,
    NO_PROXY: '127.0.0.1,localhost,::1',
    no_proxy: '127.0.0.1,localhost,::1',
    KELVANE_UPDATE_URL: process.env.KELVANE_UPDATE_URL || 'https://127.0.0.1:9/',
    KELVANE_SIM_ROOT: sim,
    APPDATA: path.join(root, 'appdata'),
    KELVANE_HOST_PORT: '0',
  },
  stdio: ['ignore', 'ignore', 'inherit'],
});

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime + stime, in clock ticks
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const urlFile = path.join(sim, 'screen-url');
for (let i = 0; i < 600 && !existsSync(urlFile); i++) await sleep(50);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const page = await browser.newPage({ viewport: { width: 1600, height: 900 } });
  await page.goto(readFileSync(urlFile, 'utf8').trim());
  await page.locator('body[data-ready="true"]').waitFor({ timeout: 30_000 });
  const frameOf = async (label) => {
    await page.locator(`.window.view[data-label="${label}"] iframe`).waitFor({ state: 'attached', timeout: 30_000 });
    for (;;) {
      const f = page.frame({ name: label });
      if (f) {
        await f.waitForFunction(() => window.__cvReady === true, undefined, { timeout: 30_000 });
        return f;
      }
      await sleep(50);
    }
  };
  let bar = await frameOf('bar-0');
  if (process.env.BENCH_DEBUG) console.error("bar ready");
  const popup = await frameOf('popup');
  const face = bar.locator('.item.clock').first();
  await face.waitFor({ timeout: 30_000 });
  const box = await face.boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const popupBox = page.locator('.window.view[data-label="popup"]');

  const times = [];
  let missed = 0;
  for (let i = 0; i < runs; i++) {
    // The screen may have made the bar's frame anew (a raised window is moved in its list).
    bar = await frameOf('bar-0');
    await page.mouse.move(at.x, at.y);
    // Counted in the screen page, from the release (its event's time) to the first frame
    // with the card shown.
    // The release lands in the bar's frame; its time is taken there, on the clock all the
    // frames of the page share (time origin + event time).
    await bar.evaluate(() => {
      window.__upAt = null;
      window.addEventListener('mouseup', (e) => (window.__upAt = performance.timeOrigin + e.timeStamp), {
        capture: true,
        once: true,
      });
    });
    if (process.env.BENCH_DEBUG) console.error('  listening');
    await page.mouse.down();
    await page.mouse.up();
    if (process.env.BENCH_DEBUG) console.error('  released');
    const upAt = await bar.evaluate(async () => {
      const give = performance.now() + 5000;
      while (window.__upAt === null && performance.now() < give) await new Promise((r) => setTimeout(r, 5));
      return window.__upAt;
    });
    if (upAt === null) {
      // The release did not reach the bar's page (the screen kept it): not a measurement.
      missed++;
      await sleep(1000);
      continue;
    }
    times.push(
      await page.evaluate(
        (up) =>
          new Promise((resolve) => {
            const box = document.querySelector('.window.view[data-label="popup"]');
            const frame = box.querySelector('iframe');
            const start = performance.now();
            const check = () => {
              const doc = frame.contentDocument;
              if (!box.classList.contains('hidden') && doc?.querySelector('.calendar')) {
                resolve(performance.timeOrigin + performance.now() - up);
              } else if (performance.now() - start > 5000) {
                resolve(null); // the click did not open it
              } else {
                setTimeout(check, 2);
              }
            };
            check();
          }),
        upAt,
      ),
    );
    if (process.env.BENCH_DEBUG) console.error(`run ${i}: ${times.at(-1)}`);
    if (times.at(-1) === null) {
      times.pop();
      missed++;
      await sleep(1000);
      continue;
    }
    // Closed again by a second click on the face; wait until the window is hidden.
    await page.mouse.down();
    await page.mouse.up();
    if (process.env.BENCH_DEBUG) console.error('  closing');
    await popupBox.and(page.locator('.hidden')).waitFor({ state: 'attached', timeout: 30_000 });
    await popup.locator('.calendar').waitFor({ state: 'detached', timeout: 30_000 }).catch(() => {});
    if (process.env.BENCH_DEBUG) console.error('  closed');
    await sleep(400); // past the reopen suppression of a click that closed it
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const worst = times[times.length - 1];
  if (missed) console.log(`${missed} of ${runs} clicks opened no card within 5 s`);
  console.log(`popup open (click to card shown), ${times.length} runs: median ${median.toFixed(1)} ms, worst ${worst.toFixed(1)} ms`);
  console.log(`  goals: median < 60 ms ${median < 60 ? 'met' : 'NOT met'}, worst < 150 ms ${worst < 150 ? 'met' : 'NOT met'}`);

  // At rest with no popup open (the popup watch then sleeps until one opens).
  const hz = 100;
  const seconds = 20;
  await sleep(2000);
  const t0 = cpuTicks(proc.pid);
  await sleep(seconds * 1000);
  const used = (cpuTicks(proc.pid) - t0) / hz;
  console.log(`program CPU at rest, no popup open: ${((used / seconds) * 100).toFixed(3)} % of a core over ${seconds} s`);
} finally {
  await browser.close();
  proc.kill('SIGTERM');
  await new Promise((r) => proc.once('exit', r));
  rmSync(root, { recursive: true, force: true });
}
