// The volume popup on the stand-in desktop, opened from the bar's volume face on the virtual
// screen in Chromium:
//   - with 20 mixer rows, the time from the click on the face to the card in its shown
//     state (median of the openings; target < 150 ms), and that no opening after the first
//     asks file_icon again;
//   - with 30 audio sessions, the program's own CPU per 1500 ms mixer refresh while the
//     panel is open, over the same time with the calendar popup open instead (so the
//     popup's own watch is in both; target < 2 ms).
//   node bench/media/volume-popup.mjs [openings] [seconds]   (KELVANE_PROGRAM picks the build, default dev)
import { readdirSync, readFileSync } from 'node:fs';
import { launchChromium, openScreen, startProgram, viewFrame, writeSim } from '../host/common.mjs';

const openings = Number(process.argv[2] ?? 11);
const seconds = Number(process.argv[3] ?? 15);
const ROUNDS = 2;

// Run time of every thread of the program in nanoseconds.
function runNs(pid) {
  let total = 0;
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      total += Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // the thread ended
    }
  }
  return total;
}

function audio(sessions) {
  const list = Array.from({ length: sessions - 1 }, (_, i) => ({
    exe: `C:\\Apps\\App${String(i + 1).padStart(2, '0')}\\app${i + 1}.exe`,
    state: i % 3 === 0 ? 1 : 0,
    level: ((i * 7) % 100) / 100,
    muted: i % 5 === 0,
  }));
  return {
    devices: [
      { id: 'spk', name: 'Динамики (Realtek Audio)', form: 1, level: 0.5, muted: false, sessions: [...list, { system: true, level: 1 }] },
      { id: 'usb', name: 'Наушники (USB Audio)', form: 3, level: 0.3, muted: false, sessions: [] },
    ],
    default: 'spk',
  };
}

const { proc, sim, screenUrl, stop } = await startProgram({
  prefix: 'kvv-',
  monitors: [{ x: 0, y: 0, width: 1920, height: 1080, taskbar: 'bottom' }],
  settings: { bar_mode: { '0,0': 'pinned' }, bar_items: { left: [], center: ['clock'], right: ['volume'] } },
  prepare: ({ sim }) => writeSim(sim, 'audio.json', audio(20)),
});

const browser = await launchChromium();
let failed = false;
try {
  let fileIcons = 0;
  const sentCmds = new Map();
  const page = await openScreen(browser, screenUrl, { width: 1920, height: 1100 }, (page) =>
    page.on('websocket', (ws) =>
      ws.on('framesent', (f) => {
        if (typeof f.payload !== 'string') return;
        if (f.payload.includes('"file_icon"')) fileIcons++;
        const cmd = /"cmd":"([^"]+)"/.exec(f.payload)?.[1];
        if (cmd) sentCmds.set(cmd, (sentCmds.get(cmd) ?? 0) + 1);
      }),
    ),
  );
  const bar = await viewFrame(page, 'bar-0');
  const popup = await viewFrame(page, 'popup');
  const face = bar.locator('.item.volume');
  await face.waitFor({ timeout: 30_000 });
  const hidden = () => page.locator('.window.view[data-label="popup"]').evaluate((e) => e.classList.contains('hidden'));

  // The moment of the click (the face acts on release) and of the card's shown state, both
  // on the epoch clock of the two frames.
  await bar.evaluate(() => {
    window.addEventListener('pointerup', () => (window.__clickAt = performance.timeOrigin + performance.now()), true);
  });
  await popup.evaluate(() => {
    new MutationObserver(() => {
      const card = document.querySelector('.card.shown[data-kind="volume"]');
      if (card && !window.__shownAt) window.__shownAt = performance.timeOrigin + performance.now();
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'], childList: true });
  });

  const times = [];
  let iconsAfterFirst = 0;
  for (let i = 0; i < openings; i++) {
    await popup.evaluate(() => (window.__shownAt = 0));
    const box = await face.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await popup.waitForFunction(() => window.__shownAt > 0, undefined, { timeout: 30_000 });
    await popup.locator('.app').nth(19).waitFor({ timeout: 30_000 });
    const clickAt = await bar.evaluate(() => window.__clickAt);
    const shownAt = await popup.evaluate(() => window.__shownAt);
    times.push(shownAt - clickAt);
    await new Promise((r) => setTimeout(r, 300));
    if (i === 0) iconsAfterFirst = fileIcons;
    await popup.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    for (let k = 0; k < 600 && !(await hidden()); k++) await new Promise((r) => setTimeout(r, 20));
    await new Promise((r) => setTimeout(r, 200));
  }
  const sorted = [...times].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const rows = await popup.locator('.app').count();
  const again = fileIcons - iconsAfterFirst;
  console.log(
    `[bench] volume popup with ${rows} mixer rows, click to card shown: median ${median.toFixed(1)} ms ` +
      `(first ${times[0].toFixed(1)} ms, all ${times.map((t) => t.toFixed(0)).join(' ')}); target < 150 ms`,
  );
  console.log(`[bench] file_icon requests: ${iconsAfterFirst} on the first opening, ${again} on the ${openings - 1} after it; target 0`);
  if (median >= 150 || again !== 0) failed = true;

  // The refresh cost: 30 sessions, the volume panel open (a refresh every 1.5 s) against
  // the calendar panel open, which asks nothing while it shows.
  writeSim(sim, 'audio.json', audio(30));
  const clock = bar.locator('.item.clock');
  const measureOpen = async (item, ready) => {
    const box = await item.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await popup.locator(ready).waitFor({ timeout: 30_000 });
    // Off the popup and the bar, so no hover work is counted.
    await page.mouse.move(1500, 900);
    await new Promise((r) => setTimeout(r, 1000));
    sentCmds.clear();
    const start = runNs(proc.pid);
    await new Promise((r) => setTimeout(r, seconds * 1000));
    const ns = runNs(proc.pid) - start;
    console.log(`[bench]   requests meanwhile: ${[...sentCmds].map(([c, n]) => `${c} ${n}`).join(', ') || 'none'}`);
    await popup.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    for (let k = 0; k < 600 && !(await hidden()); k++) await new Promise((r) => setTimeout(r, 20));
    await new Promise((r) => setTimeout(r, 300));
    return ns;
  };
  // Alternated, so a slow stretch of the machine falls on both sides.
  let closedNs = 0;
  let openNs = 0;
  for (let round = 0; round < ROUNDS; round++) {
    closedNs += await measureOpen(clock, '.calendar');
    openNs += await measureOpen(face, '.app:nth-child(30)');
  }
  const refreshes = (ROUNDS * seconds * 1000) / 1500;
  const perRefresh = (openNs - closedNs) / refreshes / 1e6;
  console.log(
    `[bench] mixer refresh with 30 sessions: ${perRefresh.toFixed(2)} ms of the program's CPU each ` +
      `(${(openNs / 1e6).toFixed(1)} ms open vs ${(closedNs / 1e6).toFixed(1)} ms with the calendar, ${ROUNDS} × ${seconds} s each); target < 2 ms`,
  );
  if (perRefresh >= 2) failed = true;
} finally {
  await browser.close();
  await stop();
}
process.exit(failed ? 1 : 0);
