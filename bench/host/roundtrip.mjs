// Request round trip, Node client: `echo` through the browser host against the same frame
// bounced by a plain Boost.Beast WebSocket echo, same client, same run, in alternating
// blocks so drift hits both alike. Prints p50/p90/p99 in microseconds and the p50 ratio.
//   node --experimental-websocket bench/host/roundtrip.mjs [round trips per side]
import { bridgeAddress, openSocket, startServers, stopServers } from './common.mjs';

const total = Number(process.argv[2] ?? 20000);
const block = 500;
const args = { text: 'Привет', n: 12345, list: [1, 2, 3] };

function roundTrip(ws, frame) {
  return new Promise((resolve) => {
    ws.onmessage = () => resolve();
    ws.send(frame);
  });
}

async function measure(ws, host, count, out) {
  for (let i = 0; i < count; i++) {
    const id = out.length + i + 1;
    const frame = host ? JSON.stringify({ id, cmd: 'echo', args }) : JSON.stringify({ id, ok: args });
    const t0 = process.hrtime.bigint();
    await roundTrip(ws, frame);
    out.push(Number(process.hrtime.bigint() - t0) / 1000);
  }
}

function pct(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
}

const { proc, info } = await startServers();
try {
  const raw = await openSocket(`ws://127.0.0.1:${info.raw}/`);
  const host = await openSocket(await bridgeAddress(info.views['bench-0']));
  const warm = [];
  await measure(raw, false, 2000, warm);
  await measure(host, true, 2000, warm);
  const r = [], h = [];
  while (r.length < total) {
    await measure(raw, false, block, r);
    await measure(host, true, block, h);
  }
  r.sort((a, b) => a - b);
  h.sort((a, b) => a - b);
  const line = (name, s) =>
    `${name.padEnd(14)} p50 ${pct(s, 50).toFixed(1)} us  p90 ${pct(s, 90).toFixed(1)} us  p99 ${pct(s, 99).toFixed(1)} us`;
  console.log(line('raw beast echo', r));
  console.log(line('browser host', h));
  console.log(`p50 ratio host/raw ${(pct(h, 50) / pct(r, 50)).toFixed(2)} (target <= 1.5), ${total} round trips each`);
  raw.close();
  host.close();
} finally {
  await stopServers(proc);
}
