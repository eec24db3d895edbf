// Adds up the JUnit reports of every suite and ends with one line: "N passed, N failed".
// A suite that produced no report counts as one failure, so a crash cannot look green.
// Skipped cases are neither: the line before it counts them, and one line per reason says
// why (a GoogleTest skip's message, e.g. "Wine: ..."), so a skip never reads as a pass.
import { readFileSync, existsSync } from 'node:fs';

const unescape = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
  .replace(/&apos;/g, "'").replace(/&#xA;|&#10;/g, '\n').replace(/&amp;/g, '&');

// Why a case was skipped: the text GoogleTest prints after "Skipped" (ctest keeps the
// output), else the report's own message.
function skip_reason(c) {
  const out = unescape((c.match(/<system-out>([\s\S]*?)<\/system-out>/) ?? [])[1] ?? '');
  const said = out.match(/: Skipped\r?\n([^\r\n]*)/);
  if (said && said[1].trim()) return said[1].trim().slice(0, 200);
  const skippedLine = out.match(/\[bench\][^\n]*skipped[^\n]*/);
  if (skippedLine) return skippedLine[0].trim().slice(0, 200);
  return unescape((c.match(/<skipped\b[^>]*?message="([^"]*)"/) ?? [])[1] ?? 'no reason given');
}

let passed = 0, failed = 0, skipped = 0;
const reasons = new Map();
for (const file of process.argv.slice(2)) {
  if (!existsSync(file)) { console.error(`[test] no report: ${file}`); failed += 1; continue; }
  const xml = readFileSync(file, 'utf8');
  const cases = xml.match(/<testcase\b[^>]*?(\/>|>[\s\S]*?<\/testcase>)/g) ?? [];
  for (const c of cases) {
    if (/<(failure|error)\b/.test(c)) {
      failed += 1;
      // CI keeps only the end of the output: name each failure and its first message line here.
      const attr = (name) => (c.match(new RegExp(`\\s${name}="([^"]*)"`)) ?? [])[1] ?? '';
      const message = (c.match(/<(?:failure|error)\b[^>]*?message="([^"]*)"/) ?? [])[1]
        ?? (c.match(/<(?:failure|error)\b[^>]*>([^<]*)/) ?? [])[1] ?? '';
      const unescape = (t) => t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"')
        .replace(/&apos;/g, "'").replace(/&#xA;|&#10;/g, ' ').replace(/&amp;/g, '&');
      const first = unescape(message).trim().split('\n')[0].slice(0, 300);
      console.log(`[test] FAILED ${unescape(attr('classname'))} :: ${unescape(attr('name'))}${first ? ` :: ${first}` : ''}`);
    }
    else if (/<skipped\b/.test(c) || /status="(notrun|disabled)"/.test(c)) {
      skipped += 1;
      const reason = skip_reason(c);
      reasons.set(reason, (reasons.get(reason) ?? 0) + 1);
    }
    else passed += 1;
  }
}
for (const [reason, n] of [...reasons].sort((a, b) => b[1] - a[1])) console.log(`[test] skipped ${n}: ${reason}`);
console.log(`[test] ${skipped} skipped`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
