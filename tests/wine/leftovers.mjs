// Nothing left behind, under Wine (run by ctest in the mingw build, inside the X display and
// Wine prefix scripts/wine-ctest sets up), through the programs' own flows: the test copies of
// the setup program and the uninstaller carry our fake web view loader, and the test, as
// their pages, posts what the setup page and the remove page post, in their order.
//   round 1: kelvane-setup.exe, alone in a download folder: info, show, install with the
//     page's choices (autostart on), launch (the installed Kelvane.exe starts; without a
//     runtime it says so in a message box and goes on with its tray icon), close; then the
//     installed KelvaneUninstall.exe, started as a user starts it, hands over to its
//     temporary copy, whose page runs info, show, uninstall without wipe (which quits the
//     running Kelvane.exe), close;
//   round 2: installed again and launched; then, as Windows' app list runs it, with
//     Kelvane.exe quit first, the command the uninstall key's UninstallString names, through
//     the same remove page;
//   round 3: installed again; QuietUninstallString removes the suite without a window.
// The installed uninstaller is the test copy of it (the install writes the product's, which
// carries the real loader and finds no runtime under Wine).
// After each removal nothing of Kelvane is left in the install folder, %LOCALAPPDATA%,
// %APPDATA%, the temporary folder or HKCU, but for what the removal keeps without wipe (the
// settings folder %APPDATA%\Kelvane) and the downloaded setup program's own web view folder.
// Usage: node leftovers.mjs <kelvane-setup.exe> <KelvaneUninstall.exe> <box_probe.exe> <wine-run>
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  APP,
  baseEnv,
  closeBox,
  ended,
  fakeServer,
  next,
  pages,
  prefix,
  local,
  roaming,
  sleep,
  startWine,
  stepper,
  temp,
  waitUntil,
} from './harness.mjs';

const [setupExe, uninstallExe, boxProbe, wineRun] = process.argv.slice(2).map((p) => path.resolve(p));
const INSTALL_MS = 120_000;
const LABEL = 'main';

const installDir = path.join(local, 'Kelvane');
const UNINSTALL_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvane';
const RUN_KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const downloads = path.join(prefix, 'drive_c', 'kvleft-downloads');
const setupCopy = path.join(downloads, 'kelvane-setup.exe');
const system32 = path.join(prefix, 'drive_c', 'windows', 'system32');

function reg(...args) {
  try {
    return execFileSync(wineRun, ['reg', ...args], { env: baseEnv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null;
  }
}
function regValue(key, name) {
  const out = reg('query', key, '/v', name);
  const m = out && new RegExp(`^\\s+${name}\\s+REG_\\w+\\s+(.*)$`, 'm').exec(out);
  return m ? m[1].trim() : null;
}
// Every line of the HKCU hive that names Kelvane, with the key it sits in.
function hkcuMentions(scratch) {
  const file = path.join(scratch, 'hkcu.reg');
  rmSync(file, { force: true });
  if (reg('export', 'HKCU', file, '/y') === null) throw new Error('reg export HKCU failed');
  const out = [];
  let key = '';
  for (const line of readFileSync(file).toString('utf16le').split(/\r?\n/)) {
    if (line.startsWith('[')) key = line;
    if (/kelvane/i.test(line)) out.push(line.startsWith('[') ? line : `${key} ${line}`);
  }
  return out;
}
// What of Kelvane is in the user's folders: names that hold "kelvane" at the top of
// %LOCALAPPDATA%, %APPDATA% and the temporary folder (the temporary installer and the
// uninstaller's copy among them), and the folder the packaged uninstaller runs its copy from.
const ours = (name) => /kelvane/i.test(name) || /^~nsu/i.test(name);
// The platform's contract cases, which may run beside this test, make and remove their own.
const contract = /kelvane-?contract/i;
function folderMentions() {
  const out = [];
  for (const [where, dir] of [['%LOCALAPPDATA%', local], ['%APPDATA%', roaming], ['%TEMP%', temp]])
    for (const name of existsSync(dir) ? readdirSync(dir) : [])
      if (ours(name)) out.push(`${where}\\${name}`);
  return out;
}
function clean() {
  rmSync(downloads, { recursive: true, force: true });
  for (const dir of [installDir, path.join(local, 'app.kelvane'), path.join(roaming, 'Kelvane'), path.join(roaming, 'app.kelvane')])
    rmSync(dir, { recursive: true, force: true });
  for (const name of existsSync(temp) ? readdirSync(temp) : [])
    if (ours(name) && !contract.test(name)) rmSync(path.join(temp, name), { recursive: true, force: true });
  reg('delete', UNINSTALL_KEY, '/f');
  reg('delete', RUN_KEY, '/v', 'Kelvane', '/f');
}

// Copies that remove themselves do so a few seconds after they ended: wait for that.
async function checkLeftovers(baseline, scratch, kept) {
  const list = () => {
    const left = [];
    if (existsSync(installDir)) left.push(`the install folder: ${readdirSync(installDir).join(', ') || '(empty)'}`);
    for (const m of folderMentions()) if (!kept.includes(m) && !contract.test(m)) left.push(m);
    for (const m of hkcuMentions(scratch)) if (!baseline.includes(m) && !contract.test(m)) left.push(`HKCU ${m}`);
    return left;
  };
  const end = Date.now() + 30_000;
  let left = list();
  while (left.length && Date.now() < end) {
    await sleep(500);
    left = list();
  }
  if (left.length) throw new Error(`left behind:\n  ${left.join('\n  ')}`);
}

const server = await fakeServer();
const running = [];
// A program starts in its own folder, as a double click in Explorer starts it, unless `cwd` says.
const start = (exe, args = [], cwd = path.dirname(exe)) => {
  const p = startWine(wineRun, exe, args, { env: { KELVANE_FAKE_WEBVIEW2: server.address }, cwd });
  running.push(p);
  return p;
};
const run = async (exe, args, what) => {
  const p = start(exe, args);
  return { code: await ended(p, what), out: p.out, err: p.err };
};

// The page of `fake`'s window, once it has loaded (a page posts nothing before): its first
// request and the show its start ends with.
async function openPage(fake, mode) {
  const { view } = await next(fake, (e) => e.ev === 'script' && e.label === LABEL, 'the page view');
  await next(fake, (e) => e.ev === 'response' && e.view === view && e.uri === `${APP}/`, 'the page');
  const page = pages(fake);
  const info = await page.ask(LABEL, 'info');
  if (info.ok?.mode !== mode) throw new Error(`info: ${JSON.stringify(info)}`);
  const shown = await page.ask(LABEL, 'plugin:window|show');
  if ('err' in shown) throw new Error(`show: ${shown.err}`);
  return { page, info: info.ok };
}
// The page's long request (install or uninstall) and the stages its listener got.
async function runFlow(fake, page, cmd, args, stages) {
  const from = fake.events.length;
  const r = await page.ask(LABEL, cmd, args, INSTALL_MS);
  if ('err' in r) throw new Error(`${cmd}: ${r.err}`);
  const got = page.posted(LABEL, 'stage', from).map((e) => JSON.parse(e.json).payload);
  if (got.join(' ') !== stages) throw new Error(`${cmd} stages: ${got.join(' ')}`);
}

// The setup program as its page drives it, from a download folder; with `launch`, the
// installed Kelvane.exe is started from the finish screen and left running.
async function install({ choices, launch }) {
  mkdirSync(downloads, { recursive: true });
  copyFileSync(setupExe, setupCopy);
  const setup = start(setupCopy);
  const fake = await server.fakeOf(setup, 'kelvane-setup.exe');
  const { page, info } = await openPage(fake, 'install');
  // The page sends its choices only to a first install; with settings kept it sends none.
  await runFlow(fake, page, 'install', { choices: info.existing === null ? choices : null }, 'unpack install configure');
  for (const name of ['Kelvane.exe', 'KelvaneUninstall.exe', 'uninstall.exe'])
    if (!existsSync(path.join(installDir, name))) throw new Error(`${name} was not installed`);
  copyFileSync(uninstallExe, path.join(installDir, 'KelvaneUninstall.exe'));
  if (launch) {
    const r = await page.ask(LABEL, 'launch');
    if ('err' in r) throw new Error(`launch: ${r.err}`);
    await kelvaneRunning();
  }
  page.message(LABEL, { id: 1, cmd: 'plugin:window|close', args: {} });
  const code = await ended(setup, 'kelvane-setup.exe');
  if (code !== 0) throw new Error(`kelvane-setup.exe ended with ${code}:\n${setup.err}`);
}
// The installed Kelvane.exe that `launch` started, running: its message box read and closed,
// its host serving.
async function kelvaneRunning() {
  await closeBox(wineRun, boxProbe, 'Kelvane');
  await waitUntil('the host address', () => existsSync(path.join(installDir, 'screen-url')));
  if (!kelvaneRuns()) throw new Error('Kelvane.exe is not running');
  if (!existsSync(path.join(local, 'app.kelvane', 'WebView2Loader.dll'))) throw new Error('the carried loader was not written');
}
// The remove page of the uninstaller's temporary copy, as it runs after `first` handed over.
async function uninstallThroughPage(first, what) {
  const code = await ended(first, what);
  if (code !== 0) throw new Error(`${what} ended with ${code}:\n${first.err}`);
  const fake = await server.fakeOf(null, `the temporary copy of ${what}`, (e) => /\\KelvaneUninstall-\d+\.exe$/i.test(e.exe));
  const { page } = await openPage(fake, 'uninstall');
  await runFlow(fake, page, 'uninstall', { wipe: false }, 'close restore clean');
  page.message(LABEL, { id: 1, cmd: 'plugin:window|close', args: {} });
  await waitUntil('the copy to end', () => fake.closed);
}
// Whether a Kelvane.exe runs in the prefix (Wine's tasklist lists nothing; wmic lists all).
function kelvaneRuns() {
  const out = execFileSync(wineRun, ['wmic', 'process', 'get', 'name'], { env: baseEnv, stdio: ['ignore', 'pipe', 'ignore'] });
  const text = out.toString(out.includes(0) ? 'utf16le' : 'utf8');
  if (!/explorer\.exe/i.test(text)) throw new Error(`wmic listed no processes:\n${text}`);
  return /kelvane\.exe/i.test(text);
}
async function kelvaneEnded() {
  await waitUntil('Kelvane.exe to end', () => !kelvaneRuns());
}

const { step, passed, results } = stepper();
const scratch = mkdtempSync(path.join(tmpdir(), 'kvleft-'));
try {
  clean();
  const baseline = hkcuMentions(scratch);
  const kept = ['%APPDATA%\\Kelvane', '%TEMP%\\kelvane-setup-webview'];

  await step('round 1: the setup page installs with autostart and a look, and launches Kelvane', async () => {
    await install({ choices: { desk_icons: true, autostart: true, accent: 'violet' }, launch: true });
    const settings = JSON.parse(readFileSync(path.join(roaming, 'Kelvane', 'settings.json'), 'utf8'));
    if (settings.accent !== 'violet') throw new Error(`settings.json: ${JSON.stringify(settings)}`);
    if (!regValue(RUN_KEY, 'Kelvane')) throw new Error('no autostart value');
  });
  await step("round 1: the uninstaller's remove page quits the running Kelvane.exe and leaves only the settings", async () => {
    await uninstallThroughPage(start(path.join(installDir, 'KelvaneUninstall.exe')), 'KelvaneUninstall.exe');
    await kelvaneEnded();
    await checkLeftovers(baseline, scratch, kept);
  });

  await step('round 2: installed again over the kept settings and launched; the uninstall key names both commands', async () => {
    await install({ launch: true });
    for (const name of ['UninstallString', 'QuietUninstallString'])
      if (!regValue(UNINSTALL_KEY, name)) throw new Error(`no ${name}`);
  });
  // A command line of the key: the quoted program, then its arguments.
  const command = (name) => {
    const m = /^"([^"]+)"\s*(.*)$/.exec(regValue(UNINSTALL_KEY, name));
    if (!m) throw new Error(`${name} is not a quoted program path`);
    return { exe: m[1], args: m[2] ? m[2].split(/\s+/) : [] };
  };
  await step("round 2: Kelvane.exe quit, UninstallString's remove page removes the suite and leaves only the settings", async () => {
    const quit = await run(path.join(installDir, 'Kelvane.exe'), ['--quit'], 'Kelvane.exe --quit');
    if (quit.code !== 0) throw new Error(`Kelvane.exe --quit ended with ${quit.code}`);
    await kelvaneEnded();
    const { exe, args } = command('UninstallString');
    // The app list starts it from the system's folder.
    await uninstallThroughPage(start(exe, args, system32), 'the UninstallString command');
    await checkLeftovers(baseline, scratch, kept);
  });

  await step('round 3: installed again; QuietUninstallString removes the suite and leaves only the settings', async () => {
    await install({ launch: false });
    const { exe, args } = command('QuietUninstallString');
    const r = await run(exe, args, 'the QuietUninstallString command');
    if (r.code !== 0) throw new Error(`QuietUninstallString ended with ${r.code}:\n${r.err}`);
    // The packaged uninstaller goes on from a copy of itself after the command has ended.
    await waitUntil('the install folder to go', () => !existsSync(installDir));
    await checkLeftovers(baseline, scratch, kept);
  });
} catch {
  // reported by its step
} finally {
  for (const p of running) if (p.exitCode === null) p.kill('SIGKILL');
  server.close();
  clean();
  rmSync(scratch, { recursive: true, force: true });
}
console.log(`${passed()} of 5 steps passed`);
process.exit(passed() === 5 ? 0 : 1);
