// The update on the whole program, with the settings window open on the virtual screen:
//   - the Home page drawn after a click on its navigation row (target: under 100 ms);
//   - update_install of a 30 MiB signed installer, from the click on "Установить и
//     перезапустить" to the installer's recorded start (target: under 1.5 s).
// The update server is a local HTTPS server with a CA made now (trusted through the stand-in's
// certificate store); the installer is signed by minisign with a key made now.
//   node bench/core/update-install.mjs [rounds]   (KELVANE_PROGRAM picks the build, default release)
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchChromium, programPath, startProgram } from '../host/common.mjs';

const rounds = Number(process.argv[2] ?? 3);
const program = programPath('release');
const SIZE = 30 * 1024 * 1024;

const peers = mkdtempSync(path.join(tmpdir(), 'kvu-'));
const sh = (cmd, args) => execFileSync(cmd, args, { cwd: peers, stdio: 'ignore' });
const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
sh('openssl', ['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=bench-ca']);
sh('openssl', ['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1']);
writeFileSync(path.join(peers, 'san.ext'), 'subjectAltName=IP:127.0.0.1\n');
sh('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
  '-out', 'server.pem', '-days', '2', '-extfile', 'san.ext']);
sh('minisign', ['-G', '-W', '-p', 'updater.pub', '-s', 'updater.key']);
const installer = Buffer.alloc(SIZE, 0x41);
installer.write('MZ', 0, 'latin1');
writeFileSync(path.join(peers, 'setup.exe'), installer);
sh('minisign', ['-S', '-s', 'updater.key', '-m', 'setup.exe']);
const signature = readFileSync(path.join(peers, 'setup.exe.minisig')).toString('base64');

let base = '';
const server = createServer(
  { key: readFileSync(path.join(peers, 'server.key')), cert: readFileSync(path.join(peers, 'server.pem')) },
  (req, res) => {
    if (req.url === '/latest.json') {
      const m = { version: '0.2.0', notes: 'Бенчмарк', platforms: { 'windows-x86_64': { url: `${base}/setup.exe`, signature } } };
      return res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(m));
    }
    if (req.url === '/setup.exe') return res.writeHead(200, { 'content-length': SIZE }).end(installer);
    res.writeHead(404).end();
  },
);
await new Promise((r) => server.listen(0, '127.0.0.1', r));
base = `https://127.0.0.1:${server.address().port}`;

const browser = await launchChromium();
const drawn = [];
const installs = [];
try {
  for (let round = 0; round < rounds; round++) {
    const { proc, sim, screenUrl, stop } = await startProgram({
      prefix: 'kvb-',
      prepare: ({ sim }) => {
        mkdirSync(path.join(sim, 'certs'), { recursive: true });
        copyFileSync(path.join(peers, 'ca.pem'), path.join(sim, 'certs', 'bench-ca.pem'));
        copyFileSync(path.join(peers, 'updater.pub'), path.join(sim, 'updater.pub'));
      },
      program,
      env: { KELVANE_UPDATE_URL: `${base}/latest.json` },
    });
    const exited = new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r() : proc.once('exit', r)));
    try {
      const page = await browser.newPage({ viewport: { width: 1800, height: 1000 } });
      await page.goto(screenUrl);
      await page.locator('body[data-ready="true"]').waitFor({ timeout: 30_000 });
      const bar = page.locator('.window.view[data-label="bar-0"] iframe');
      await bar.waitFor({ state: 'attached', timeout: 30_000 });
      const barFrame = page.frame({ name: 'bar-0' });
      await barFrame.waitForFunction(() => window.__cvReady === true, undefined, { timeout: 30_000 });
      await bar.evaluate((el) => el.contentWindow.focus());
      await page.keyboard.press('ContextMenu');
      await page.locator('.window.view[data-label="settings"] iframe').waitFor({ state: 'attached', timeout: 30_000 });
      let settings;
      for (let i = 0; i < 600 && !(settings = page.frame({ name: 'settings' })); i++) await new Promise((r) => setTimeout(r, 50));
      await settings.locator('section[data-page="home"]').waitFor({ timeout: 30_000 });

      // The Home page after another page: click to the page's section being in the document.
      await settings.locator('.nav-row[data-page="general"]').click();
      await settings.locator('section[data-page="general"]').waitFor({ timeout: 30_000 });
      drawn.push(
        await settings.evaluate(
          () =>
            new Promise((resolve) => {
              const row = document.querySelector('.nav-row[data-page="home"]');
              const start = performance.now();
              const seen = () => document.querySelector('section[data-page="home"] [data-tile]');
              const obs = new MutationObserver(() => {
                if (!seen()) return;
                obs.disconnect();
                // The frame that shows it.
                requestAnimationFrame(() => resolve(performance.now() - start));
              });
              obs.observe(document.body, { childList: true, subtree: true });
              row.click();
            }),
        ),
      );

      await settings.getByRole('button', { name: 'Проверить' }).click();
      const install = settings.getByRole('button', { name: 'Установить и перезапустить' });
      await install.waitFor({ timeout: 30_000 });
      const calls = path.join(sim, 'calls.jsonl');
      const started = () =>
        existsSync(calls) && readFileSync(calls, 'utf8').split('\n').some((l) => l.includes('"ShellExecuteW"'));
      const t0 = Date.now();
      await install.click();
      while (!started()) {
        if (Date.now() - t0 > 60_000) throw new Error('the installer did not start');
        await new Promise((r) => setTimeout(r, 5));
      }
      installs.push(Date.now() - t0);
      await page.close();
      await Promise.race([exited, new Promise((r) => setTimeout(r, 10_000))]);
    } finally {
      await stop('SIGKILL');
    }
  }
} finally {
  await browser.close();
  server.close();
  rmSync(peers, { recursive: true, force: true });
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(JSON.stringify({ program, rounds, home_drawn_ms: drawn.map((x) => Math.round(x)), install_ms: installs }));
console.log(`home page drawn after its click: median ${median(drawn).toFixed(1)} ms (target < 100 ms)`);
console.log(`update_install of 30 MiB to the installer's start: median ${median(installs)} ms (target < 1500 ms)`);
