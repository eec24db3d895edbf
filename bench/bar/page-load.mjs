// How long a bar page takes to load, cold (a browser context with an empty cache, as at the
// first start) and warm (the same frame loaded again): the real program on one stand-in
// monitor with a pinned bar, its virtual screen in Chromium. A load counts from the bar
// frame's navigation to the later of its load event and the end of every font it fetched
// (the icon font is shown blocking: until it is there the bar's glyphs are blank), once a
// face of the icon font is in.
// With two programs (KELVANE_PROGRAMS=a:b) both run side by side and the rounds alternate,
// so that a shared machine's load falls on both alike.
//   node bench/bar/page-load.mjs [rounds] [reloads]   (20 and 5 unless told)
// Goal: cold median < 150 ms. The fonts' own part (first font request to the last font's
// end) is printed beside it.
import path from 'node:path';
import { launchChromium, repo, startProgram, viewFrame } from '../host/common.mjs';

const rounds = Number(process.argv[2] ?? 20);
const reloads = Number(process.argv[3] ?? 5);
const programs = (process.env.KELVANE_PROGRAMS ?? process.env.KELVANE_PROGRAM ?? path.join(repo, 'build/release/app/corvalt'))
  .split(':')
  .filter(Boolean);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function start(program) {
  const copy = await startProgram({
    prefix: 'kvl-',
    monitors: [{ x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' }],
    settings: { bar_mode: { '0,0': 'pinned' } },
    program,
  });
  return { program, url: copy.screenUrl, stop: copy.stop, cold: [], warm: [] };
}

// The bar frame's load as its own page saw it, once it is ready and its fonts are in.
async function barLoad(frame) {
  const { ms, font, detail } = await barLoadDetail(frame);
  if (process.env.BENCH_DEBUG) console.error(Math.round(ms), JSON.stringify(detail));
  return { ms, font };
}
async function barLoadDetail(frame) {
  // A frame loaded again drops the mark the previous document carried.
  await frame.waitForFunction(() => window.__cvReady === true && !window.__benchSeen, undefined, { timeout: 30_000 });
  return frame.evaluate(async () => {
    // The icon font is fetched once layout meets a glyph, which may come after the first
    // check of document.fonts: wait for a face of it to be in.
    const give = performance.now() + 10_000;
    while (
      ![...document.fonts].some((f) => f.family.includes('JetBrainsMono NFP') && f.status === 'loaded') &&
      performance.now() < give
    )
      await new Promise((r) => setTimeout(r, 5));
    await document.fonts.ready;
    for (;;) {
      const nav = performance.getEntriesByType('navigation')[0];
      if (nav && nav.loadEventEnd > 0) {
        const fonts = performance.getEntriesByType('resource').filter((e) => /\.woff2?(\?|$)/.test(e.name));
        return {
          ms: Math.max(nav.loadEventEnd, ...fonts.map((e) => e.responseEnd)) - nav.startTime,
          font: fonts.length ? Math.max(...fonts.map((e) => e.responseEnd)) - Math.min(...fonts.map((e) => e.startTime)) : 0,
          detail: {
            nav: [nav.requestStart, nav.responseEnd, nav.domContentLoadedEventEnd, nav.loadEventEnd].map(Math.round),
            res: performance
              .getEntriesByType('resource')
              .map((e) => [e.name.replace(/^.*\//, ''), Math.round(e.startTime), Math.round(e.responseEnd)]),
          },
        };
      }
      await new Promise((r) => setTimeout(r, 10));
    }
  });
}

const barFrame = (page) => viewFrame(page, 'bar-0', { ready: false });

const runs = await Promise.all(programs.map(start));
const browser = await launchChromium();
try {
  for (let round = 0; round < rounds; round++) {
    const order = round % 2 ? [...runs].reverse() : runs;
    for (const r of order) {
      const context = await browser.newContext({ viewport: { width: 1600, height: 900 } });
      const page = await context.newPage();
      await page.goto(r.url);
      let frame = await barFrame(page);
      r.cold.push(await barLoad(frame));
      for (let i = 0; i < reloads; i++) {
        await frame.evaluate(() => {
          window.__benchSeen = true;
          location.reload();
        });
        frame = await barFrame(page);
        r.warm.push(await barLoad(frame));
      }
      await context.close();
      // the program sees its screen go and come back
      await sleep(300);
    }
  }
} finally {
  await browser.close();
  for (const r of runs) await r.stop();
}

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (list) => list.map((l) => l.ms);
const font = (list) => list.map((l) => l.font);
for (const r of runs)
  console.log(
    `${r.program}: cold median ${median(ms(r.cold)).toFixed(1)} ms (max ${Math.max(...ms(r.cold)).toFixed(1)}), ` +
      `warm median ${median(ms(r.warm)).toFixed(1)} ms, ${r.cold.length} cold and ${r.warm.length} warm loads; ` +
      `of that the fonts' fetch: cold median ${median(font(r.cold)).toFixed(1)} ms, warm ${median(font(r.warm)).toFixed(1)} ms`,
  );
if (runs.length === 2)
  console.log(
    `cold ratio second/first ${(median(ms(runs[1].cold)) / median(ms(runs[0].cold))).toFixed(2)}, ` +
      `warm ${(median(ms(runs[1].warm)) / median(ms(runs[0].warm))).toFixed(2)}`,
  );
