// What the browser alone takes to bring up a screen of five views, as a reference for the
// start-up e2e figure (every view ready after the spawn): a bare Node server, a screen page
// whose script makes five frames, each frame opening a WebSocket from an inline script and
// getting one reply. Same browser options, fresh context per start, in-page timing and
// WebSocket wrapper as tests/e2e/program-startup.e2e.test.ts; counted from the screen's
// navigation, so no program start is in it.
//   node bench/host/browser-floor.mjs [starts]
import { floorOnce, launchBrowser, median, startFloorServer } from './floor.mjs';

const starts = Number(process.argv[2] ?? 5);
const server = await startFloorServer();
const browser = await launchBrowser();
const slowest = [];
try {
  for (let i = 0; i < starts; i++) slowest.push(Math.round(await floorOnce(browser, server.origin)));
} finally {
  await browser.close();
  server.close();
}
console.log(
  `[bench] browser alone, five bare views: every first reply ${median(slowest)} ms after the screen's ` +
    `navigation, median over ${starts} starts (${slowest.join(', ')})`,
);
