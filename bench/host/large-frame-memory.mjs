// Memory of the program around one page's huge frame of '[': resident size before, at its
// peak, and after, through the shell and the dispatcher (bench_program_servers). Two sizes:
// the 60 MB frame (over the frame limit: the connection is closed) and the largest frame the
// host still reads. Goal: afterwards the process is back near its baseline.
//   node --experimental-websocket bench/host/large-frame-memory.mjs
import { readFileSync } from 'node:fs';
import { bridgeAddress, openSocket, programServersBinary, startServers } from './common.mjs';

const { proc, info } = await startServers(programServersBinary());

// VmRSS and VmHWM (the peak so far) in MB.
function memory() {
  const status = readFileSync(`/proc/${proc.pid}/status`, 'utf8');
  const kb = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm'))[1]);
  return { rss: kb('VmRSS') / 1024, peak: kb('VmHWM') / 1024 };
}

let next = 1;
function request(ws, cmd, args = {}) {
  const id = next++;
  return new Promise((resolve) => {
    const done = (v) => {
      ws.removeEventListener('message', onMessage);
      ws.removeEventListener('close', onClose);
      resolve(v);
    };
    const onMessage = (ev) => {
      const msg = JSON.parse(ev.data);
      if (msg.id === id) done(msg);
    };
    const onClose = (ev) => done({ closed: ev.code });
    ws.addEventListener('message', onMessage);
    ws.addEventListener('close', onClose);
    ws.send(typeof cmd === 'string' ? JSON.stringify({ id, cmd, args }) : cmd(id));
  });
}

const fmt = (m) => `${m.toFixed(1)} MB`;
try {
  const url = info.views['bench-0'];
  let ws = await openSocket(await bridgeAddress(url));
  // Warm up: the allocator's arenas and the settings record exist before the baseline.
  for (let i = 0; i < 200; i++) await request(ws, 'settings_get');
  const base = memory();
  console.log(`baseline          rss ${fmt(base.rss)}  peak so far ${fmt(base.peak)}`);
  const sizes = [
    ['60 MB', 60 * 1024 * 1024],
    ['8 MB - 64', 8 * 1024 * 1024 - 64],
  ];
  for (const [name, size] of sizes) {
    const brackets = '['.repeat(size);
    const reply = await request(ws, (id) => `{"id":${id},"cmd":"bench_task","args":{"v":${brackets}`);
    if (reply.closed) ws = await openSocket(await bridgeAddress(url));
    // Another request answered shows the host is free again.
    const after = await request(ws, 'settings_get');
    if (!after.ok) throw new Error('no settings_get reply after the frame');
    await new Promise((r) => setTimeout(r, 200));
    const m = memory();
    const outcome = reply.closed ? `closed ${reply.closed}` : `refused: ${String(reply.err).slice(0, 40)}`;
    console.log(
      `${name.padEnd(16)}  ${outcome.padEnd(40)} rss after ${fmt(m.rss)} (baseline +${fmt(m.rss - base.rss)}), peak ${fmt(m.peak)}`,
    );
  }
  ws.close();
} finally {
  proc.stdin.end();
  await new Promise((r) => proc.once('exit', r));
}
