// What Kelvane.exe is as a file: a 64-bit GUI program that imports only DLLs Windows ships
// (so it is linked statically), with its version block, icon group 32512 and manifest.
// Usage: node image.mjs <Kelvane.exe>
import { readFileSync } from 'node:fs';

const file = process.argv[2];
const b = readFileSync(file);
const fail = [];

const pe = b.readUInt32LE(0x3c);
if (b.toString('latin1', pe, pe + 4) !== 'PE\0\0') throw new Error(`${file}: not a PE file`);
const coff = pe + 4;
const machine = b.readUInt16LE(coff);
const sections = b.readUInt16LE(coff + 2);
const optSize = b.readUInt16LE(coff + 16);
const opt = coff + 20;
if (machine !== 0x8664) fail.push(`machine 0x${machine.toString(16)}, not x86-64`);
if (b.readUInt16LE(opt) !== 0x20b) fail.push('not PE32+');
const subsystem = b.readUInt16LE(opt + 68);
if (subsystem !== 2) fail.push(`subsystem ${subsystem}, not the Windows GUI (2)`);
const dirs = opt + 112;
const dir = (i) => ({ rva: b.readUInt32LE(dirs + 8 * i), size: b.readUInt32LE(dirs + 8 * i + 4) });
const secs = [];
for (let i = 0, at = opt + optSize; i < sections; i++, at += 40)
  secs.push({ va: b.readUInt32LE(at + 12), vsize: b.readUInt32LE(at + 8), raw: b.readUInt32LE(at + 20) });
const off = (rva) => {
  const s = secs.find((x) => rva >= x.va && rva < x.va + x.vsize);
  if (!s) throw new Error(`rva 0x${rva.toString(16)} outside every section`);
  return rva - s.va + s.raw;
};
const cstr = (at) => b.toString('latin1', at, b.indexOf(0, at));

// Imports: each DLL must be one that every Windows 10 has; none of the toolchain's
// (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) or another library's.
const system = new Set([
  'advapi32.dll', 'bcrypt.dll', 'comctl32.dll', 'comdlg32.dll', 'crypt32.dll', 'dwmapi.dll',
  'gdi32.dll', 'gdiplus.dll', 'iphlpapi.dll', 'kernel32.dll', 'msvcrt.dll', 'mswsock.dll',
  'ncrypt.dll', 'normaliz.dll', 'ntdll.dll', 'ole32.dll', 'oleaut32.dll', 'powrprof.dll',
  'secur32.dll', 'setupapi.dll', 'shcore.dll', 'shell32.dll', 'shlwapi.dll', 'user32.dll',
  'userenv.dll', 'uxtheme.dll', 'version.dll', 'wevtapi.dll', 'winhttp.dll', 'wininet.dll',
  'winmm.dll', 'ws2_32.dll', 'wtsapi32.dll', 'dxgi.dll', 'd3d11.dll', 'dcomp.dll',
  'windowscodecs.dll', 'pdh.dll', 'psapi.dll', 'wintrust.dll', 'rstrtmgr.dll', 'taskschd.dll',
  'wlanapi.dll', 'netapi32.dll', 'dnsapi.dll', 'runtimeobject.dll', 'combase.dll',
]);
const imports = [];
for (let at = off(dir(1).rva); b.readUInt32LE(at + 12) !== 0; at += 20) imports.push(cstr(off(b.readUInt32LE(at + 12))));
const foreign = imports.filter((d) => !system.has(d.toLowerCase()) && !/^api-ms-win-/i.test(d));
if (foreign.length) fail.push(`imports DLLs Windows does not ship: ${foreign.join(', ')}`);

// Resources: the top level of the tree holds the types, the level below their ids.
const entries = (at) => {
  const n = b.readUInt16LE(at + 12) + b.readUInt16LE(at + 14);
  return Array.from({ length: n }, (_, i) => {
    const e = at + 16 + 8 * i;
    return { id: b.readUInt32LE(e), target: b.readUInt32LE(e + 4) };
  });
};
const rsrc = dir(2).size ? off(dir(2).rva) : -1;
const types = rsrc < 0 ? new Map() : new Map(entries(rsrc).map((e) => [e.id, entries(rsrc + (e.target & 0x7fffffff)).map((x) => x.id)]));
const need = [
  [14, 32512, 'icon group 32512'],
  [16, 1, 'version block'],
  [24, 1, 'manifest'],
];
for (const [type, id, what] of need) if (!(types.get(type) ?? []).includes(id)) fail.push(`no ${what}`);
if (!(types.get(3) ?? []).length) fail.push('no icon images');

console.log(`imports: ${imports.join(' ')}`);
if (fail.length) {
  console.log(`FAIL ${file}:\n  ${fail.join('\n  ')}`);
  process.exit(1);
}
console.log(`ok ${file}: 64-bit GUI, system DLLs only, icon group 32512, version block, manifest`);
