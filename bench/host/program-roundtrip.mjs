// Round trip through the shell and the dispatcher against a raw Beast echo, same Node
// client, same run, alternating blocks: a task command (bench_task), a main command
// (bench_main), the program's own hub_get and settings_get (main), battery_files (blocking
// pool, a near-empty handler), bench_pool (blocking pool, answers its argument) and a name
// that is no command. Prints p50 of each and its
// ratio to the raw echo (targets: task <= 1.2, main <= 1.3, pool <= 1.15, unknown <= 1.1), and
// what each costs the servers' process in CPU per round trip.
//   node --experimental-websocket bench/host/program-roundtrip.mjs [round trips per kind] [kind,...]
import { printEchoRatios, programServersBinary, startServers, stopServers } from './common.mjs';

const total = Number(process.argv[2] ?? 10000);
const block = 250;
const v = { text: 'Привет', n: 12345, list: [1, 2, 3] };
const { proc, info } = await startServers(programServersBinary());

function roundTrip(ws, frame) {
  return new Promise((resolve) => {
    ws.onmessage = () => resolve();
    ws.send(frame);
  });
}

const allKinds = {
  raw: (id) => JSON.stringify({ id, ok: v }),
  bench_task: (id) => JSON.stringify({ id, cmd: 'bench_task', args: { v } }),
  bench_main: (id) => JSON.stringify({ id, cmd: 'bench_main', args: { v } }),
  hub_get: (id) => JSON.stringify({ id, cmd: 'hub_get', args: { topic: 'bench' } }),
  settings_get: (id) => JSON.stringify({ id, cmd: 'settings_get', args: {} }),
  battery_files: (id) => JSON.stringify({ id, cmd: 'battery_files', args: {} }),
  bench_pool: (id) => JSON.stringify({ id, cmd: 'bench_pool', args: { v } }),
  unknown: (id) => JSON.stringify({ id, cmd: 'no_such_cmd', args: {} }),
};
// The raw echo always runs: every ratio is to it.
const picked = process.argv[3] ? process.argv[3].split(',') : Object.keys(allKinds);
const kinds = Object.fromEntries(Object.entries(allKinds).filter(([k]) => k === 'raw' || picked.includes(k)));

try {
  await printEchoRatios({ info, kinds, roundTrip, total, block, pad: 13, pid: proc.pid });
} finally {
  await stopServers(proc);
}
