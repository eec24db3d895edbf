// The program's start-up beside its floor, alternated in one run on one browser: from
// spawning the program (release build, two monitors, the screen's tab open before the spawn,
// as in tests/e2e/program-startup.e2e.test.ts) to every view's ready flag (`__cvReady`),
// against the floor of floor.mjs (the same screen and view documents, byte for byte, from a
// plain static server) counted from its screen's navigation; and the largest gap from a
// view's first bridge reply to its ready flag. Each program named (an older build, say) is
// recorded for a floor of its own and takes its turns in the same rounds.
//   node bench/host/startup.mjs [rounds] [program ...]
import {
  defaultProgram,
  floorOnce,
  launchBrowser,
  median,
  programOnce,
  recordStart,
  spread,
  startFloorServer,
} from './floor.mjs';

const rounds = Number(process.argv[2] ?? 10);
const given = process.argv.slice(3);
const programs = given.length ? given : [defaultProgram()];

const browser = await launchBrowser();
const floors = [];
const runs = programs.map(() => ({ floor: [], floorReply: [], floorGap: [], reply: [], ready: [], gap: [] }));
try {
  // Each program's first start is its recording, untimed: the browser's and the disk's
  // first-use costs stay out. One untimed start of each floor follows.
  for (const p of programs) floors.push(await startFloorServer(await recordStart(browser, p)));
  for (const f of floors) await floorOnce(browser, f);
  const turns = programs.flatMap((_, i) => [
    { i, floor: true },
    { i, floor: false },
  ]);
  for (let r = 0; r < rounds; r++) {
    for (const { i, floor } of r % 2 === 0 ? turns : [...turns].reverse()) {
      if (floor) {
        const t = await floorOnce(browser, floors[i]);
        runs[i].floor.push(t.ready);
        runs[i].floorReply.push(t.reply);
        runs[i].floorGap.push(t.gap);
      } else {
        const t = await programOnce(browser, programs[i]);
        runs[i].reply.push(t.reply);
        runs[i].ready.push(t.ready);
        runs[i].gap.push(t.gap);
      }
    }
  }
} finally {
  await browser.close();
  for (const f of floors) f.close();
}
programs.forEach((program, i) => {
  const r = runs[i];
  console.log(`[bench] ${program}, two monitors, median (min-max) of ${rounds} alternated rounds:`);
  console.log(
    `[bench]   floor (its ${floors[i].files} files from a static server): every view ready ${spread(r.floor)} after navigation; every first reply ${spread(r.floorReply)}`,
  );
  console.log(
    `[bench]   program: every view ready ${spread(r.ready)} after the spawn; every first reply ${spread(r.reply)}`,
  );
  console.log(
    `[bench]   ratio of the medians to the floor ${(median(r.ready) / median(r.floor)).toFixed(2)} (target at most 1.3)`,
  );
  console.log(
    `[bench]   first reply to ready, slowest view: ${spread(r.gap)} (target at most 60); in the floor ${spread(r.floorGap)}`,
  );
});
