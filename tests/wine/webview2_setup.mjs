// The setup program and the uninstaller through the WebView2 host under Wine, with their test
// copies that carry our fake loader (tests/wine/webview2-fake) where the product programs
// carry the SDK's. For each program:
//   - one environment with its user-data folder in the temporary folder and the host's
//     browser arguments, the carried loader written there;
//   - one controller over the client area of its 1000 x 640 window, which cannot be resized,
//     stays hidden until the page shows it and has the background 8,8,12;
//   - index.html and its script and style sheet through WebResourceRequested, with their
//     content types;
//   - the page's first request, `info`, answered through PostWebMessageAsJson;
//   - the window closed by its page ends the program; the uninstaller's temporary copy then
//     removes its own file and its user-data folder;
//   - with the fake told to have no runtime: the message box in Russian and the fatal exit.
// It prints the time from each program's start to its first page request.
// Usage: node webview2_setup.mjs <kelvane-setup.exe> <KelvaneUninstall.exe> <box_probe.exe> <wine-run>
import { copyFileSync, existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  APP,
  RUNTIME_HINTS,
  closeBox,
  contentType,
  decode,
  ended,
  fakeServer,
  next,
  pages,
  prefix,
  same,
  startWine,
  stepper,
  temp,
  waitUntil,
  winTemp,
} from './harness.mjs';

const [setupExe, uninstallExe, boxProbe, wineRun] = process.argv.slice(2).map((p) => path.resolve(p));

const WS_THICKFRAME = 0x40000;
const WS_MAXIMIZEBOX = 0x10000;
const LABEL = 'main';

// The programs as a user has them: the setup program alone in a download folder, the
// uninstaller in an install folder (started there without arguments, it hands over to a
// temporary copy of itself, which shows the window).
const work = path.join(prefix, 'drive_c', 'kvwv2setup');
const downloads = path.join(work, 'Downloads');
const inst = path.join(work, 'inst');
const winInst = 'C:\\kvwv2setup\\inst';
const PROGRAMS = [
  {
    name: 'kelvane-setup.exe',
    exe: path.join(downloads, 'kelvane-setup.exe'),
    source: setupExe,
    mode: 'install',
    folder: 'kelvane-setup-webview',
    title: 'Установка Kelvane',
    product: 'Kelvane Setup',
    nothingDone: /Установка не выполнена/,
  },
  {
    name: 'KelvaneUninstall.exe',
    exe: path.join(inst, 'KelvaneUninstall.exe'),
    source: uninstallExe,
    mode: 'uninstall',
    folder: 'kelvane-uninstall-webview',
    title: 'Удаление Kelvane',
    product: 'Kelvane Uninstall',
    nothingDone: /ничего не удалено/,
    copy: true,
  },
];
const copies = () => readdirSync(temp).filter((n) => /^KelvaneUninstall-\d+\.exe$/i.test(n));

rmSync(work, { recursive: true, force: true });
mkdirSync(downloads, { recursive: true });
mkdirSync(inst, { recursive: true });
for (const p of PROGRAMS) copyFileSync(p.source, p.exe);
// What the uninstaller's copy must leave where it is when its window only closes.
for (const name of ['Kelvane.exe', 'uninstall.exe']) writeFileSync(path.join(inst, name), 'installed');
const clearTemp = () => {
  for (const p of PROGRAMS) rmSync(path.join(temp, p.folder), { recursive: true, force: true });
  for (const n of copies()) rmSync(path.join(temp, n), { force: true });
};
clearTemp();

const server = await fakeServer();
const { step, passed, results } = stepper({ keepGoing: true });
const running = [];
const start = (exe, args = [], env = {}) => {
  const p = startWine(wineRun, exe, args, { env: { KELVANE_FAKE_WEBVIEW2: server.address, ...env }, cwd: path.dirname(exe) });
  running.push(p);
  return p;
};

// The program `p` started, and the fake its window's process loaded: the uninstaller's is its
// temporary copy's.
async function startProgram(p) {
  const first = start(p.exe);
  if (!p.copy) return { process: first, fake: await server.fakeOf(first, p.name), started: first.started };
  const code = await ended(first, p.name);
  if (code !== 0) throw new Error(`${p.name} ended with ${code}:\n${first.err}`);
  const fake = await server.fakeOf(null, `the temporary copy of ${p.name}`, (e) => /\\KelvaneUninstall-\d+\.exe$/i.test(e.exe));
  return { process: null, fake, started: first.started };
}

try {
  for (const p of PROGRAMS) {
    let run;
    let page;
    await step(`${p.name}: one environment in %TEMP%\\${p.folder} with the host's browser arguments`, async () => {
      run = await startProgram(p);
      page = pages(run.fake);
      const env = await next(run.fake, (e) => e.ev === 'environment', 'the environment');
      const folder = `${winTemp}\\${p.folder}`;
      if (env.userDataFolder.toLowerCase() !== folder.toLowerCase())
        throw new Error(`user-data folder ${env.userDataFolder}, not ${folder}`);
      if (env.arguments !== '--process-per-site') throw new Error(`browser arguments: ${env.arguments}`);
      // The carried loader (here the fake's bytes) went into that folder, not beside the program.
      const written = path.join(temp, p.folder, 'WebView2Loader.dll');
      if (!existsSync(written)) throw new Error('the carried loader was not written into the user-data folder');
      if (existsSync(path.join(path.dirname(p.exe), 'WebView2Loader.dll'))) throw new Error('a loader was written beside the program');
      const first = await next(run.fake, (e) => e.ev === 'response', 'the first page request');
      // The uninstaller's figure takes in its hand-over to the copy.
      const hello = run.fake.events.find((e) => e.ev === 'hello');
      console.log(`      start to first page request: ${first.at - run.started} ms (loader loaded after ${hello.at - run.started} ms)`);
    });

    await step(`${p.name}: one controller over the 1000 x 640 client area, not resizable, hidden until shown`, async () => {
      const script = await next(run.fake, (e) => e.ev === 'script' && e.label === LABEL, 'the view script');
      const bounds = await next(run.fake, (e) => e.ev === 'bounds' && e.view === script.view, 'the bounds');
      if (!same(bounds.client, [1000, 640]) || !same(bounds.rect, [0, 0, 1000, 640]))
        throw new Error(`bounds ${bounds.rect}, client ${bounds.client}`);
      const bg = run.fake.events.find((e) => e.ev === 'background' && e.view === script.view);
      if (!bg || !same(bg.argb, [255, 8, 8, 12])) throw new Error(`background ${bg?.argb}`);
      const before = await page.window(LABEL);
      if (before.visible) throw new Error('the window showed before its page asked');
      if (before.style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) throw new Error(`a sizing frame or maximise box: style ${before.style.toString(16)}`);
      if (before.title !== p.title) throw new Error(`title ${before.title}`);
      if (before.brush && !same(before.brush, [8, 8, 12])) throw new Error(`window background ${before.brush}`);
      const shown = await page.ask(LABEL, 'plugin:window|show');
      if ('err' in shown) throw new Error(`show: ${shown.err}`);
      const after = await page.window(LABEL);
      if (!after.visible) throw new Error('the window is not visible after show');
      // Still one controller, with the same bounds, once shown.
      const last = run.fake.events.filter((e) => e.ev === 'bounds').at(-1);
      if (run.fake.events.filter((e) => e.ev === 'controller').length !== 1 || !same(last.rect, [0, 0, ...after.client]))
        throw new Error(`controllers or bounds after show: ${JSON.stringify(last)}`);
    });

    await step(`${p.name}: index.html, its script and its style sheet with their content types`, async () => {
      const doc = await next(run.fake, (e) => e.ev === 'response' && e.uri === `${APP}/`, 'the page');
      if (doc.status !== 200 || contentType(doc.headers) !== 'text/html') throw new Error(`index.html: ${doc.status} ${doc.headers}`);
      const html = decode(doc.body).toString('utf8');
      const assets = [...html.matchAll(/(?:src|href)="\.?\/?([^"/:]+\.(js|css))"/g)].map((m) => [m[1], m[2]]);
      for (const ext of ['js', 'css']) {
        const asset = assets.find(([, e]) => e === ext);
        if (!asset) throw new Error(`no .${ext} named in index.html:\n${html.slice(0, 400)}`);
        const r = await page.fetch(LABEL, `${APP}/${asset[0]}`);
        const want = { js: 'text/javascript', css: 'text/css' }[ext];
        if (r.status !== 200 || contentType(r.headers) !== want || decode(r.body).length === 0)
          throw new Error(`${asset[0]}: ${r.status} ${r.headers} (${decode(r.body).length} bytes)`);
      }
    });

    await step(`${p.name}: the page's info request is answered through PostWebMessageAsJson`, async () => {
      const reply = await page.ask(LABEL, 'info');
      if (!reply.ok || reply.ok.mode !== p.mode || typeof reply.ok.version !== 'string')
        throw new Error(`info: ${JSON.stringify(reply)}`);
    });

    await step(`${p.name}: closing the window ends the program${p.copy ? '; the copy removes itself and its folder' : ''}`, async () => {
      page.message(LABEL, { id: 1, cmd: 'plugin:window|close', args: {} });
      if (run.process) {
        const code = await ended(run.process, p.name);
        if (code !== 0) throw new Error(`${p.name} ended with ${code}:\n${run.process.err}`);
      } else {
        await waitUntil('the copy to end', () => run.fake.closed);
        await waitUntil('the copy and its user-data folder to go', () =>
          copies().length === 0 && !existsSync(path.join(temp, p.folder)));
        for (const name of ['Kelvane.exe', 'uninstall.exe', 'KelvaneUninstall.exe'])
          if (!existsSync(path.join(inst, name))) throw new Error(`${name} was removed`);
      }
    });
  }

  for (const p of PROGRAMS) {
    await step(`${p.name} without a runtime: the message box in Russian and the fatal exit`, async () => {
      clearTemp();
      // The uninstaller's copy as the uninstaller starts it, so that its end is seen here.
      const exe = p.copy ? path.join(temp, 'KelvaneUninstall-1.exe') : p.exe;
      if (p.copy) copyFileSync(p.source, exe);
      const run = start(exe, p.copy ? ['--dir', winInst] : [], { KELVANE_FAKE_WEBVIEW2_RUNTIME: 'none' });
      const fake = await server.fakeOf(run, p.name);
      await next(fake, (e) => e.ev === 'version' && e.runtime === false, 'the version query');
      const text = await closeBox(wineRun, boxProbe, p.product);
      for (const part of [...RUNTIME_HINTS, p.nothingDone])
        if (!(part instanceof RegExp ? part.test(text) : text.includes(part))) throw new Error(`the box does not say ${part}:\n${text}`);
      if (!/[а-я]/i.test(text)) throw new Error(`the box is not in Russian:\n${text}`);
      const code = await ended(run, p.name);
      if (code !== 101) throw new Error(`${p.name} ended with ${code}:\n${run.err}`);
      const lines = run.err.split(/\r?\n/);
      const webview = lines.filter((l) => l.startsWith('[webview]'));
      if (webview.length !== 1 || !/no WebView2 runtime/.test(webview[0])) throw new Error(`[webview] lines:\n${run.err}`);
      if (!lines.some((l) => l.includes('Kelvane Setup: no WebView2 runtime'))) throw new Error(`no fatal error:\n${run.err}`);
      if (fake.events.some((e) => e.ev === 'environment')) throw new Error('an environment was made without a runtime');
      if (p.copy) {
        await waitUntil('the copy and its folder to go', () => !existsSync(exe) && !existsSync(path.join(temp, p.folder)));
        for (const name of ['Kelvane.exe', 'uninstall.exe']) if (!existsSync(path.join(inst, name))) throw new Error(`${name} was removed`);
      }
    });
  }
} finally {
  for (const p of running) if (p.exitCode === null) p.kill('SIGKILL');
  server.close();
  clearTemp();
  rmSync(work, { recursive: true, force: true });
}
console.log(`${passed()} of ${results.length} steps passed`);
process.exit(passed() === results.length ? 0 : 1);
