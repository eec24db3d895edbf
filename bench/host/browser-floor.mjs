// The floor alone: what the browser takes to bring up the program's virtual screen and its
// view documents, byte for byte, from a plain static server (floor.mjs), recorded from one
// start of the program; the reference for the start-up figure (every view ready after the
// spawn). Counted from the screen's navigation, so no program start is in it.
//   node bench/host/browser-floor.mjs [starts] [program]
import { defaultProgram, floorOnce, launchBrowser, recordStart, spread, startFloorServer } from './floor.mjs';

const starts = Number(process.argv[2] ?? 5);
const program = process.argv[3] ?? defaultProgram();
const browser = await launchBrowser();
const ready = [];
const reply = [];
const gap = [];
try {
  const floor = await startFloorServer(await recordStart(browser, program));
  try {
    await floorOnce(browser, floor);
    for (let i = 0; i < starts; i++) {
      const t = await floorOnce(browser, floor);
      ready.push(t.ready);
      reply.push(t.reply);
      gap.push(t.gap);
    }
  } finally {
    floor.close();
  }
} finally {
  await browser.close();
}
console.log(
  `[bench] floor of ${program}'s documents, median (min-max) over ${starts} starts after the screen's navigation:`,
);
console.log(
  `[bench]   every view ready ${spread(ready)}; every first reply ${spread(reply)}; first reply to ready, slowest view ${spread(gap)}`,
);
