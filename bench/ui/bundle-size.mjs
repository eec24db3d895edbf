#!/usr/bin/env node
// The size of the web UI's scripts and style sheets as the program ships them: each .js and
// .css file of the build's assets compressed on its own with brotli at quality 11, largest
// first, and their total. Build the UI first (cd ui && npx vite build), then from the top of
// the repository:
//
//   node bench/ui/bundle-size.mjs [assets folder]     (ui/build/assets unless told)
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const dir = resolve(process.argv[2] ?? 'ui/build/assets');
const rows = readdirSync(dir)
  .filter((name) => /\.(js|css)$/.test(name))
  .map((name) => {
    const bytes = readFileSync(join(dir, name));
    const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    return { name, raw: bytes.length, brotli };
  })
  .sort((a, b) => b.brotli - a.brotli);
if (rows.length === 0) {
  console.error(`no .js or .css files in ${dir}: build the UI first`);
  process.exit(1);
}

const width = Math.max(...rows.map((r) => r.name.length));
const line = (name, raw, brotli) => `${name.padEnd(width)}  ${String(raw).padStart(8)}  ${String(brotli).padStart(7)}`;
console.log(line('file', 'bytes', 'brotli'));
for (const r of rows) console.log(line(r.name, r.raw, r.brotli));
const sum = (key, filter = () => true) => rows.filter(filter).reduce((t, r) => t + r[key], 0);
const isCss = (r) => r.name.endsWith('.css');
console.log(line('js', sum('raw', (r) => !isCss(r)), sum('brotli', (r) => !isCss(r))));
console.log(line('css', sum('raw', isCss), sum('brotli', isCss)));
console.log(line('total', sum('raw'), sum('brotli')));
