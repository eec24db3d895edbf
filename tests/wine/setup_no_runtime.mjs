// The setup programs under Wine, which has no web view runtime (run by ctest in the mingw
// build, inside the X display and Wine prefix scripts/wine-ctest sets up):
//   1. kelvane-setup.exe, alone in a folder as a download is, writes the loader it carries
//      into its own user-data folder, finds no runtime, says so in a message box (the
//      runtime's name and its download page) and ends with the fatal error of its start
//      (code 101, "Kelvane Setup: ..."): no screen-url, nothing installed;
//   2. KelvaneUninstall.exe, started from an install folder without arguments as the app
//      list starts it, hands over to its temporary copy, which says the same and ends with
//      nothing removed; the copy's file and its user-data folder are gone afterwards.
// Both have our fake loader beside them, as a planted DLL would be: neither loads it.
// Usage: node setup_no_runtime.mjs <kelvane-setup.exe> <KelvaneUninstall.exe> <box_probe.exe> <wine-run>
//        [<fake WebView2Loader.dll>]
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { RUNTIME_HINTS, baseEnv, closeBox as probeBox, ended, fakeServer, local, startWine, stepper, temp, waitUntil } from './harness.mjs';

const [setupExe, uninstallExe, boxProbe, wineRun, fakeDll] = process.argv.slice(2).map((p) => path.resolve(p));
const screenUrl = path.join(local, 'Kelvane', 'screen-url');
const KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvane';

// A fake loader beside a program would connect here if it were loaded.
const server = await fakeServer();
const start = (exe, args = []) => startWine(wineRun, exe, args, { env: { KELVANE_FAKE_WEBVIEW2: server.address } });
const plant = (dir) => fakeDll && copyFileSync(fakeDll, path.join(dir, 'WebView2Loader.dll'));
const noneLoaded = (what) => {
  if (server.fakes.length) throw new Error(`${what} loaded the loader beside it`);
};
// The message box titled `title`: its text, once the probe has pressed its OK button.
async function closeBox(title) {
  const text = await probeBox(wineRun, boxProbe, title);
  for (const part of RUNTIME_HINTS)
    if (!text.includes(part)) throw new Error(`the box of ${title} does not name ${part}:\n${text}`);
  return text;
}

function keyExists() {
  try {
    execFileSync(wineRun, ['reg', 'query', KEY], { stdio: 'ignore', env: baseEnv });
    return true;
  } catch {
    return false;
  }
}

const { step, passed, results } = stepper({ keepGoing: true });

const root = mkdtempSync(path.join(tmpdir(), 'kvsetup-'));
rmSync(screenUrl, { force: true });
for (const name of ['kelvane-setup-webview', 'kelvane-uninstall-webview']) rmSync(path.join(temp, name), { recursive: true, force: true });
try {
  await step('kelvane-setup.exe says the runtime is missing and ends with its fatal error', async () => {
    const dir = path.join(root, 'Downloads');
    mkdirSync(dir);
    const exe = path.join(dir, 'kelvane-setup.exe');
    copyFileSync(setupExe, exe);
    plant(dir);
    const hadKey = keyExists();
    const setup = start(exe);
    const text = await closeBox('Kelvane Setup');
    if (!/Установка не выполнена/.test(text)) throw new Error(`the box does not say that nothing was installed:\n${text}`);
    const code = await ended(setup, 'kelvane-setup.exe');
    if (code !== 101) throw new Error(`kelvane-setup.exe ended with ${code}:\n${setup.err}`);
    const lines = setup.err.split(/\r?\n/);
    const webview = lines.filter((l) => l.startsWith('[webview]'));
    if (webview.length !== 1 || !/no WebView2 runtime/.test(webview[0])) throw new Error(`[webview] lines:\n${setup.err}`);
    if (!lines.some((l) => l.includes('Kelvane Setup: no WebView2 runtime'))) throw new Error(`no fatal error:\n${setup.err}`);
    if (!existsSync(path.join(temp, 'kelvane-setup-webview', 'WebView2Loader.dll')))
      throw new Error('the carried loader was not written into kelvane-setup-webview');
    if (!fakeDll && existsSync(path.join(dir, 'WebView2Loader.dll'))) throw new Error('a loader was written beside the program');
    noneLoaded('kelvane-setup.exe');
    if (existsSync(screenUrl)) throw new Error('kelvane-setup.exe wrote a screen-url');
    if (keyExists() !== hadKey) throw new Error('the uninstall key changed');
  });

  await step("KelvaneUninstall.exe's temporary copy says the same, removes nothing and then itself", async () => {
    const dir = path.join(root, 'inst');
    mkdirSync(dir);
    const exe = path.join(dir, 'KelvaneUninstall.exe');
    copyFileSync(uninstallExe, exe);
    writeFileSync(path.join(dir, 'Kelvane.exe'), 'installed');
    writeFileSync(path.join(dir, 'uninstall.exe'), 'installed');
    plant(dir);
    const copies = () => readdirSync(temp).filter((n) => n.startsWith('KelvaneUninstall-'));
    for (const n of copies()) rmSync(path.join(temp, n), { force: true });
    const first = start(exe);
    const code = await ended(first, 'KelvaneUninstall.exe');
    if (code !== 0) throw new Error(`KelvaneUninstall.exe ended with ${code}:\n${first.err}`);
    const text = await closeBox('Kelvane Uninstall');
    if (!/ничего не удалено/.test(text)) throw new Error(`the box does not say that nothing was removed:\n${text}`);
    // The copy's hidden command processor deletes it and its folder some seconds after it ended.
    await waitUntil('the temporary copy and its folder to go', () =>
      copies().length === 0 && !existsSync(path.join(temp, 'kelvane-uninstall-webview')));
    for (const name of ['Kelvane.exe', 'uninstall.exe', 'KelvaneUninstall.exe'])
      if (!existsSync(path.join(dir, name))) throw new Error(`${name} was removed`);
    if (existsSync(screenUrl)) throw new Error('KelvaneUninstall.exe wrote a screen-url');
    noneLoaded('KelvaneUninstall.exe or its copy');
  });
} finally {
  server.close();
  rmSync(root, { recursive: true, force: true });
}
console.log(`${passed()} of ${results.length} steps passed`);
process.exit(passed() === results.length ? 0 : 1);
