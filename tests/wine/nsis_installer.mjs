// The packaged installer that makensis built, under Wine (run by ctest in the mingw build,
// inside the prefix scripts/wine-ctest sets up):
//   1. "/S" with "/D=<folder>" installs silently into a temporary folder: the programs the
//      build packed, byte for byte, beside uninstall.exe, and the uninstall key;
//   2. that uninstall.exe run as the uninstall flow runs it, "/S _?=<folder>", removes the
//      programs, the uninstall key and the autostart value and leaves itself for its caller.
// Usage: node nsis_installer.mjs <installer.exe> <payload folder> <wine-run>
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const [installer, payload, wineRun] = process.argv.slice(2).map((p) => path.resolve(p));
const KEY = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvane';
const RUN = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const PROGRAMS = ['Kelvane.exe', 'KelvaneUninstall.exe'];

const root = mkdtempSync(path.join(tmpdir(), 'kvnsis-'));
const dir = path.join(root, 'inst');
// Wine's drive Z: is the Linux root.
const winDir = 'Z:' + dir.replaceAll('/', '\\');

function wine(...args) {
  try {
    return { code: 0, out: execFileSync(wineRun, args, { encoding: 'utf8', timeout: 120_000 }) };
  } catch (e) {
    return { code: e.status ?? -1, out: String(e.stdout ?? '') };
  }
}
// The values of a registry key as {name: data}, or null when the key does not exist.
function regValues(key) {
  const r = wine('reg', 'query', key);
  if (r.code !== 0) return null;
  const values = {};
  for (const line of r.out.split(/\r?\n/)) {
    const m = /^\s+(\S+)\s+REG_\w+\s+(.*)$/.exec(line);
    if (m) values[m[1]] = m[2];
  }
  return values;
}
function check(ok, what) {
  if (!ok) throw new Error(what);
}

try {
  wine('reg', 'delete', KEY, '/f');
  const install = wine(installer, '/S', `/D=${winDir}`);
  check(install.code === 0, `the installer ended with ${install.code}`);
  for (const name of PROGRAMS) {
    check(existsSync(path.join(dir, name)), `${name} was not installed`);
    check(readFileSync(path.join(dir, name)).equals(readFileSync(path.join(payload, name))),
      `${name} is not the program the build packed`);
  }
  check(existsSync(path.join(dir, 'uninstall.exe')), 'uninstall.exe was not written');
  // Each program carries its web view loader.
  check(!existsSync(path.join(dir, 'WebView2Loader.dll')), 'a WebView2Loader.dll was installed beside the programs');
  const values = regValues(KEY);
  check(values, 'the uninstall key was not written');
  check(values.DisplayVersion === '0.1.0', `DisplayVersion is ${values.DisplayVersion}`);
  check(values.InstallLocation === winDir, `InstallLocation is ${values.InstallLocation}`);
  check(values.DisplayIcon === `${winDir}\\Kelvane.exe`, `DisplayIcon is ${values.DisplayIcon}`);

  wine('reg', 'add', RUN, '/v', 'Kelvane', '/d', `"${winDir}\\Kelvane.exe"`, '/f');
  const removal = wine(path.join(dir, 'uninstall.exe'), '/S', `_?=${winDir}`);
  check(removal.code === 0, `uninstall.exe ended with ${removal.code}`);
  for (const name of PROGRAMS) check(!existsSync(path.join(dir, name)), `${name} is still there`);
  check(existsSync(path.join(dir, 'uninstall.exe')), 'run in place, uninstall.exe leaves itself to its caller');
  check(regValues(KEY) === null, 'the uninstall key is still there');
  check(!('Kelvane' in (regValues(RUN) ?? {})), 'the autostart value is still there');
  console.log('installed into and removed from', winDir);
} finally {
  rmSync(root, { recursive: true, force: true });
}
