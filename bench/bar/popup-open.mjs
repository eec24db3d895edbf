// How long a click on a bar face takes to show its popup card, as a user sees it: the real
// program on one stand-in monitor with a pinned bar, its virtual screen in Chromium, the
// mouse released on the clock face, until the popup's window is shown on the screen page
// with its calendar drawn. Opens and closes it `runs` times (20 unless told), then measures
// the whole program's CPU at rest with no popup open. Every step has a time limit: a step
// that does not come ends the run with its name.
//   node bench/bar/popup-open.mjs [runs]   (KELVANE_PROGRAM picks the build, default release)
// Goals: median < 60 ms, worst < 150 ms.
import { cpuTicks, launchChromium, openScreen, startProgram, viewFrame } from '../host/common.mjs';

const runs = Number(process.argv[2] ?? 20);
const { proc, screenUrl, stop } = await startProgram({
  prefix: 'kvb-',
  monitors: [{ x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' }],
  settings: { bar_mode: { '0,0': 'pinned' } },
  build: 'release',
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Every wait has its end: a step that does not come fails the run with its name instead of
// leaving it waiting.
const within = (ms, what, promise) =>
  Promise.race([
    promise,
    new Promise((_, reject) => setTimeout(() => reject(new Error(`${what}: nothing after ${ms} ms`)), ms).unref()),
  ]);
const debug = (text) => {
  if (process.env.BENCH_DEBUG) console.error(text);
};
const browser = await launchChromium();
try {
  const page = await openScreen(browser, screenUrl, { width: 1600, height: 900 });
  const bar = await viewFrame(page, 'bar-0');
  await viewFrame(page, 'popup');
  const face = bar.locator('.item.clock').first();
  await face.waitFor({ timeout: 30_000 });
  const box = await face.boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const popupBox = page.locator('.window.view[data-label="popup"]');
  const popupHidden = () => popupBox.evaluate((e) => e.classList.contains('hidden'));
  await page.mouse.move(at.x, at.y);

  const times = [];
  let missed = 0;
  for (let i = 0; i < runs; i++) {
    // Each click starts from a closed popup: a card left open would turn the click into a close.
    if (!(await popupHidden())) throw new Error(`run ${i}: the popup is still open before the click`);
    // The release lands in the bar's frame; its time is taken there, on the clock all the
    // frames of the page share (time origin + event time).
    await within(
      10_000,
      'listening for the release',
      bar.evaluate(() => {
        window.__upAt = null;
        window.addEventListener('mouseup', (e) => (window.__upAt = performance.timeOrigin + e.timeStamp), {
          capture: true,
          once: true,
        });
      }),
    );
    debug('  listening');
    await within(10_000, 'the press', page.mouse.down());
    await within(10_000, 'the release', page.mouse.up());
    debug('  released');
    // Counted in the screen page, from the release to the first frame with the card shown.
    const result = await within(
      20_000,
      'the card shown',
      page.evaluate(
        () =>
          new Promise((resolve) => {
            const box = document.querySelector('.window.view[data-label="popup"]');
            const frame = box.querySelector('iframe');
            const bar = document.querySelector('.window.view[data-label="bar-0"] iframe');
            const start = performance.now();
            const check = () => {
              const up = bar.contentWindow.__upAt;
              const doc = frame.contentDocument;
              if (up !== null && !box.classList.contains('hidden') && doc?.querySelector('.calendar')) {
                resolve({ ms: performance.timeOrigin + performance.now() - up });
              } else if (performance.now() - start > 5000) {
                // The release did not reach the bar's page, or the click did not open it.
                resolve({ missed: up === null ? 'no release in the bar' : 'no card' });
              } else {
                setTimeout(check, 2);
              }
            };
            check();
          }),
      ),
    );
    if (result.missed) {
      debug(`run ${i}: ${result.missed}`);
      missed++;
      await sleep(1000);
      if (!(await popupHidden())) {
        await page.mouse.down();
        await page.mouse.up();
        await popupBox.and(page.locator('.hidden')).waitFor({ state: 'attached', timeout: 10_000 });
      }
      await sleep(400);
      continue;
    }
    times.push(result.ms);
    debug(`run ${i}: ${result.ms.toFixed(1)}`);
    // Closed again by a second click on the face; the page keeps its panel, so the closed
    // state is the hidden window.
    await within(10_000, 'the closing press', page.mouse.down());
    await within(10_000, 'the closing release', page.mouse.up());
    await popupBox.and(page.locator('.hidden')).waitFor({ state: 'attached', timeout: 10_000 });
    debug('  closed');
    await sleep(400); // past the reopen suppression of a click that closed it
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const worst = times[times.length - 1];
  if (missed) console.log(`${missed} of ${runs} clicks opened no card within 5 s`);
  if (!times.length) throw new Error('no click opened the card');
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
  await stop();
}
