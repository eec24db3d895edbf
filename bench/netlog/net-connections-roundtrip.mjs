// net_connections through the shell and the dispatcher with an empty connection table (the
// stand-in's fixture folder with empty tables), against a raw Beast echo and a pool command
// that only answers its argument (bench_pool), same Node client, same run, alternating
// blocks. The VPN producer runs and the adapters are this machine's. Prints p50 of each and
// its ratio to the raw echo (target: net_connections at most 1.2).
//   node --experimental-websocket bench/netlog/net-connections-roundtrip.mjs [round trips per kind]
// Pin it as the other host figures are: taskset -c 0-3 node ... (KELVANE_BENCH_PROGRAM picks
// the servers' build).
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { printEchoRatios, programServersBinary, startServers, stopServers } from '../host/common.mjs';

const total = Number(process.argv[2] ?? 10000);
const block = 250;
const v = { text: 'Привет', n: 12345, list: [1, 2, 3] };
const { proc, info } = await startServers(programServersBinary());

// The servers' stand-in root is their own temporary folder, named by their process id.
const table = path.join(tmpdir(), `kelvane-bench-program-${proc.pid}`, 'sim', 'tcp-table');
mkdirSync(table, { recursive: true });
for (const f of ['tcp', 'tcp6', 'owners']) writeFileSync(path.join(table, f), '');

function roundTrip(ws, frame) {
  return new Promise((resolve, reject) => {
    ws.onmessage = (ev) => {
      const msg = JSON.parse(ev.data);
      if ('err' in msg) reject(new Error(String(msg.err)));
      else resolve(msg.ok);
    };
    ws.send(frame);
  });
}

const kinds = {
  raw: (id) => JSON.stringify({ id, ok: v }),
  bench_pool: (id) => JSON.stringify({ id, cmd: 'bench_pool', args: { v } }),
  net_connections: (id) => JSON.stringify({ id, cmd: 'net_connections', args: {} }),
};

try {
  await printEchoRatios({
    info,
    kinds,
    roundTrip,
    total,
    block,
    pad: 16,
    first: async (bridge, id) => {
      const first = await roundTrip(bridge, kinds.net_connections(id));
      if (first.total !== 0) throw new Error(`the table is not empty: ${JSON.stringify(first)}`);
    },
  });
} finally {
  await stopServers(proc);
}
