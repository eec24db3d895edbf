// A wheel step on the bar's volume face on the stand-in desktop, in Chromium: the time from
// the wheel event in the bar's page to the `volume` event's new level drawn in the face
// (`volume_step` through the default-output volume thread, the endpoint's change
// notification and the hub's publication). Median of the steps; target < 10 ms.
//   node bench/media/volume-step.mjs [steps]   (KELVANE_PROGRAM picks the build, default dev)
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, openScreen, startProgram, viewFrame, writeSim } from '../host/common.mjs';

const steps = Number(process.argv[2] ?? 41);

const { sim, screenUrl, stop } = await startProgram({
  prefix: 'kvs-',
  monitors: [{ x: 0, y: 0, width: 1920, height: 1080, taskbar: 'bottom' }],
  settings: { bar_mode: { '0,0': 'pinned' }, bar_items: { left: [], center: ['clock'], right: ['volume'] } },
  prepare: ({ sim }) =>
    writeSim(sim, 'audio.json', {
      devices: [
        { id: 'spk', name: 'Динамики (Realtek Audio)', form: 1, level: 0.5, muted: false, sessions: [] },
        { id: 'usb', name: 'Наушники (USB Audio)', form: 3, level: 0.3, muted: false, sessions: [] },
      ],
      default: 'spk',
    }),
});

const browser = await launchChromium();
let failed = false;
try {
  const page = await openScreen(browser, screenUrl, { width: 1920, height: 1100 });
  const bar = await viewFrame(page, 'bar-0');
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
  await stop();
}
process.exit(failed ? 1 : 0);
