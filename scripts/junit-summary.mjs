// Adds up the JUnit reports of every suite and prints one line: "N passed, N failed".
// A suite that produced no report counts as one failure, so a crash cannot look green.
import { readFileSync, existsSync } from 'node:fs';

let passed = 0, failed = 0;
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
    else if (/<skipped\b/.test(c) || /status="(notrun|disabled)"/.test(c)) continue;
    else passed += 1;
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
