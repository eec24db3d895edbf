// Makes the setup page as the program embeds it: index.html and style.css copied, app.js
// with the look tables of the main web UI (ui/src/lib/looks.json) written in place of its
// LOOKS placeholder, so the two pages share one source and the setup page stays three
// plain files.
//
//   node setup/make-page.mjs --ui setup/ui --looks ui/src/lib/looks.json --out <folder>
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const PLACEHOLDER = 'const LOOKS = null; // looks.json, written in at build time';

function fail(message) {
  console.error(`[setup-page] ${message}`);
  process.exit(1);
}

const args = {};
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i];
  if (!['--ui', '--looks', '--out'].includes(key) || argv[i + 1] === undefined) fail(`bad argument ${key}`);
  args[key.slice(2)] = argv[i + 1];
}
if (!args.ui || !args.looks || !args.out) fail('usage: make-page.mjs --ui DIR --looks FILE --out DIR');

let looks;
try {
  looks = JSON.parse(readFileSync(args.looks, 'utf8'));
} catch (e) {
  fail(`cannot read ${args.looks}: ${e.message}`);
}
for (const key of ['accents', 'theme_defaults', 'presets'])
  if (!(key in looks)) fail(`${args.looks} has no ${key}`);

const script = readFileSync(join(args.ui, 'app.js'), 'utf8');
const at = script.indexOf(PLACEHOLDER);
if (at < 0 || script.indexOf(PLACEHOLDER, at + 1) >= 0) fail('app.js must hold the LOOKS placeholder line exactly once');
const made = script.replace(PLACEHOLDER, `const LOOKS = ${JSON.stringify(looks)};`);

mkdirSync(args.out, { recursive: true });
function put(name, text) {
  const file = join(args.out, name);
  writeFileSync(file + '.tmp', text);
  renameSync(file + '.tmp', file);
}
put('index.html', readFileSync(join(args.ui, 'index.html')));
put('style.css', readFileSync(join(args.ui, 'style.css')));
put('app.js', made);
