// Chromium's CPU at rest with all our views, side by side with two bare pages of the same
// size in the same browser (the end-to-end tests' options, headless, 1600 x 700): one whose
// text changes once a second as a clock's does, one that never changes. All of Chromium's
// processes count (browser, renderers, GPU, utilities), read from /proc.
//   node bench/ui/idle-cpu.mjs [rounds] [seconds]
// Each round measures every case for `seconds` (10 unless told) after it has settled, in a
// new order each round; prints the median and min-max over the rounds (5 unless told) and
// each case's ratio to the clock page (target: our views at most 2 x).
// Our views run on the stand-in desktop scripts/run makes (two monitors, both bars shown), in
// two ways (KELVANE_IDLE_BARS=auto: the bars as by default, hidden until the pointer comes):
// "views", each view alone as its own page at its own size, as a web view shows it;
// "screen", the virtual screen holding them all (its own drawing included).
// KELVANE_PROGRAM is the program measured (default build/release); KELVANE_BEFORE names
// others measured in the same rounds: one program ("before"), or several as
// name=program,name=program (say the build before a change and main as it stands now).
// KELVANE_IDLE_CASES, a regular expression, keeps only the cases it matches (the clock page
// always stays, as the ratios are to it).
import { existsSync } from 'node:fs';
import { programPath, startProgram } from '../host/common.mjs';
import { chromiumCpu, launchE2EChromium, median, PINNED_BARS, SCRIPTS_RUN_MONITORS, spread } from './idle-common.mjs';

const rounds = Number(process.argv[2] ?? 5);
const seconds = Number(process.argv[3] ?? 10);
const SETTLE_MS = 4000;
const VIEWPORT = { width: 1600, height: 700 };

const BARE = `<!doctype html><meta charset="utf-8"><style>
  html, body { margin: 0; height: 100%; background: #202124; color: #e8eaed; font: 28px system-ui, sans-serif; }
  #t { position: absolute; left: 40px; top: 40px; }
</style><div id="t"></div>`;
const CLOCK = `<script>
  const t = document.getElementById('t');
  (function tick() {
    t.textContent = new Date().toLocaleTimeString('ru-RU');
    setTimeout(tick, 1000 - (Date.now() % 1000));
  })();
</script>`;

const programs = [];
for (const item of (process.env.KELVANE_BEFORE ?? '').split(',').filter(Boolean)) {
  const eq = item.indexOf('=');
  programs.push(eq > 0 ? [item.slice(0, eq), item.slice(eq + 1)] : ['before', item]);
}
programs.push(['after', process.env.KELVANE_PROGRAM ?? programPath('release')]);
if (new Set(programs.map(([n]) => n)).size !== programs.length) throw new Error('two programs of the same name');
for (const [, p] of programs) if (!existsSync(p)) throw new Error(`program not built: ${p}`);

const running = [];
const browser = await launchE2EChromium();
try {
  for (const [name, program] of programs) {
    const run = await startProgram({
      prefix: `kv-idlecpu-${name}-`,
      monitors: SCRIPTS_RUN_MONITORS,
      settings: process.env.KELVANE_IDLE_BARS === 'auto' ? undefined : PINNED_BARS,
      program,
      stderr: 'ignore',
    });
    running.push(run);
    // Where each view's page is and how large: as the virtual screen places them.
    const screen = await browser.newPage({ viewport: VIEWPORT });
    await screen.goto(run.screenUrl);
    await screen.locator('body[data-ready="true"]').waitFor({ timeout: 30_000 });
    await screen.locator('.window.view[data-label^="bar-"] iframe').first().waitFor({ state: 'attached', timeout: 30_000 });
    run.views = await screen.$$eval('.window.view', (boxes) =>
      boxes.map((b) => {
        const f = b.querySelector('iframe');
        return { label: b.dataset.label, url: f.src, width: parseFloat(f.style.width), height: parseFloat(f.style.height) };
      }),
    );
    await screen.close();
    run.name = name;
  }

  const ready = (page) => page.waitForFunction(() => window.__cvReady === true, undefined, { timeout: 30_000 });
  const cases = {
    static: async () => {
      const p = await browser.newPage({ viewport: VIEWPORT });
      await p.setContent(BARE.replace('<div id="t"></div>', '<div id="t">23:59:59</div>'));
      return [p];
    },
    clock: async () => {
      const p = await browser.newPage({ viewport: VIEWPORT });
      await p.setContent(BARE + CLOCK);
      return [p];
    },
  };
  for (const run of running) {
    cases[`${run.name} views`] = async () => {
      const pages = [];
      for (const v of run.views) {
        const p = await browser.newPage({ viewport: { width: Math.max(1, Math.round(v.width)), height: Math.max(1, Math.round(v.height)) } });
        await p.goto(v.url);
        pages.push(p);
      }
      for (const p of pages) await ready(p);
      return pages;
    };
    cases[`${run.name} screen`] = async () => {
      const p = await browser.newPage({ viewport: VIEWPORT });
      await p.goto(run.screenUrl);
      await p.locator('body[data-ready="true"]').waitFor({ timeout: 30_000 });
      for (const v of run.views) {
        const f = await p.locator(`.window.view[data-label="${v.label}"] iframe`).elementHandle();
        await ready(await f.contentFrame());
      }
      return [p];
    };
  }

  const only = process.env.KELVANE_IDLE_CASES ? new RegExp(process.env.KELVANE_IDLE_CASES) : null;
  const names = Object.keys(cases).filter((n) => n === 'clock' || !only || only.test(n));
  const got = Object.fromEntries(names.map((n) => [n, []]));
  for (let r = 0; r < rounds; r++) {
    const order = names.map((_, i) => names[(i + r) % names.length]);
    for (const n of order) {
      const pages = await cases[n]();
      await new Promise((res) => setTimeout(res, SETTLE_MS));
      got[n].push((await chromiumCpu(seconds * 1000)).total);
      for (const p of pages) await p.close();
    }
    process.stderr.write(`round ${r + 1}/${rounds}: ${names.map((n) => `${n} ${got[n].at(-1).toFixed(2)}`).join(', ')}\n`);
  }

  const clock = median(got.clock);
  console.log(`Chromium at rest, % of one core (median, min-max over ${rounds} rounds of ${seconds} s); ratio to the clock page`);
  console.log('of the medians, and the ratio to the clock page of the same round (median, min-max), which the machine moves less:');
  for (const n of names) {
    const perRound = got[n].map((v, i) => v / got.clock[i]);
    console.log(`  ${n.padEnd(18)} ${spread(got[n]).padEnd(20)} ${(median(got[n]) / clock).toFixed(2)} x   ${spread(perRound)} x`);
  }
  console.log('target: views at most 2 x the clock page');
} finally {
  await browser.close();
  for (const run of running) await run.stop();
}
