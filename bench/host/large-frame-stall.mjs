// How long the other views wait while one view sends a 60 MB frame (over the frame limit),
// against the real program (build/release/app/corvalt, or KELVANE_PROGRAM) on a stand-in
// desktop: one view's page sends settings_get one request after another and the slowest
// reply is kept, from the moment another process starts sending the frame until that
// sender's connection has ended. The sender is a process of its own, as another view's page
// is, so its own work on the frame (masking 60 MB) holds up nothing of the measurement.
// Prints the slowest reply, the replies meanwhile and the close code the sender saw.
//   node --experimental-websocket bench/host/large-frame-stall.mjs [rounds]
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { bridgeAddress, openSocket, startProgram } from './common.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const SIZE = 60 * 1024 * 1024;

if (process.argv[2] === '--send') {
  // The sender: one frame of '[' past the limit, then the close code it is given.
  const ws = await openSocket(process.argv[3]);
  const text = `{"id":1,"cmd":"settings_get","args":{"v":${'['.repeat(SIZE)}`;
  ws.onclose = (ev) => {
    console.log(JSON.stringify({ closed: ev.code }));
    process.exit(0);
  };
  ws.onmessage = (ev) => {
    // Events of the view come and go; only an answer to the frame ends the sender.
    if (!String(ev.data).startsWith('{"id":1,')) return;
    console.log(JSON.stringify({ reply: String(ev.data).slice(0, 60) }));
    process.exit(0);
  };
  console.log('ready');
  await new Promise((r) => process.stdin.once('data', r));
  ws.send(text);
} else {
  const program = process.env.KELVANE_PROGRAM ?? path.join(repo, 'build/release/app/corvalt');
  const rounds = Number(process.argv[2] ?? 3);
  const app = await startProgram({
    prefix: 'kvf-',
    monitors: [{ x: 0, y: 0, width: 1920, height: 1080, taskbar: 'bottom' }],
    program,
    stderr: 'ignore',
  });
  try {
    const screenUrl = new URL(app.screenUrl);
    const screen = await openSocket(`ws://${screenUrl.host}/screen/ws${screenUrl.search}`);
    const state = await new Promise((resolve) => {
      screen.onmessage = (ev) => {
        const msg = JSON.parse(ev.data);
        const st = msg.state ?? msg;
        if (st.views) resolve(st);
      };
    });
    screen.close();
    const urls = Object.fromEntries(state.views.map((v) => [v.label, new URL(v.url, screenUrl.origin).href]));
    const other = await openSocket(await bridgeAddress(urls['bar-0']));
    let next = 1;
    const ask = () => {
      const id = next++;
      const t0 = performance.now();
      return new Promise((resolve) => {
        const on = (ev) => {
          if (typeof ev.data !== 'string' || !ev.data.startsWith(`{"id":${id},`)) return;
          other.removeEventListener('message', on);
          resolve(performance.now() - t0);
        };
        other.addEventListener('message', on);
        other.send(JSON.stringify({ id, cmd: 'settings_get', args: {} }));
      });
    };
    for (let i = 0; i < 200; i++) await ask();
    let calm = 0;
    for (let i = 0; i < 200; i++) calm = Math.max(calm, await ask());
    console.log(`without a large frame: slowest of 200 replies ${calm.toFixed(1)} ms`);
    for (let round = 1; round <= rounds; round++) {
      const sender = spawn(process.execPath, ['--experimental-websocket', fileURLToPath(import.meta.url), '--send',
        await bridgeAddress(urls['desktop-0'])], { stdio: ['pipe', 'pipe', 'inherit'] });
      let out = '';
      sender.stdout.on('data', (d) => (out += d));
      while (!out.includes('ready')) await new Promise((r) => setTimeout(r, 10));
      const ended = new Promise((r) => sender.once('exit', r));
      let done = false;
      ended.then(() => (done = true));
      const t0 = performance.now();
      sender.stdin.write('go\n');
      let worst = 0;
      let n = 0;
      while (!done) {
        worst = Math.max(worst, await ask());
        n++;
      }
      const outcome = out.trim().split('\n').at(-1);
      console.log(
        `round ${round}: sender ended after ${(performance.now() - t0).toFixed(0)} ms with ${outcome}; ` +
          `${n} replies meanwhile, slowest ${worst.toFixed(1)} ms`,
      );
    }
    other.close();
  } finally {
    await app.stop();
  }
}
