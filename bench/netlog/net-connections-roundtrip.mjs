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
import { bridgeAddress, openSocket, programServersBinary, startServers } from '../host/common.mjs';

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

let next = 1;
async function measure(ws, make, count, out) {
  for (let i = 0; i < count; i++) {
    const frame = make(next++);
    const t0 = process.hrtime.bigint();
    await roundTrip(ws, frame);
    if (out) out.push(Number(process.hrtime.bigint() - t0) / 1000);
  }
}

const p50 = (s) => s.sort((a, b) => a - b)[Math.floor(s.length / 2)];
try {
  const raw = await openSocket(`ws://127.0.0.1:${info.raw}/`);
  const bridge = await openSocket(await bridgeAddress(info.views['bench-0']));
  const socketOf = (k) => (k === 'raw' ? raw : bridge);
  const first = await roundTrip(bridge, kinds.net_connections(next++));
  if (first.total !== 0) throw new Error(`the table is not empty: ${JSON.stringify(first)}`);
  for (const k of Object.keys(kinds)) await measure(socketOf(k), kinds[k], 1000, null);
  const got = Object.fromEntries(Object.keys(kinds).map((k) => [k, []]));
  while (got.raw.length < total)
    for (const k of Object.keys(kinds)) await measure(socketOf(k), kinds[k], block, got[k]);
  const base = p50(got.raw);
  for (const k of Object.keys(kinds))
    console.log(`${k.padEnd(16)} p50 ${p50(got[k]).toFixed(1)} us  ratio ${(p50(got[k]) / base).toFixed(2)}`);
  raw.close();
  bridge.close();
} finally {
  proc.stdin.end();
  await new Promise((r) => proc.once('exit', r));
}
