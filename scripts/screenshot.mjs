// Takes a screenshot of a page (the virtual screen, usually) in headless Chromium.
//   node scripts/screenshot.mjs <url> <out.png> [wait-ms]
import { createRequire } from 'node:module';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', 'ui', 'package.json'));
const { chromium } = require('playwright-core');

const [url, out, wait = '3000'] = process.argv.slice(2);
const ctx = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'kv-shot-')), {
  executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1600, height: 800 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const page = await ctx.newPage();
page.on('console', (m) => console.log(`[page] ${m.type()}: ${m.text()}`));
await page.goto(url);
await page.waitForTimeout(Number(wait));
await page.screenshot({ path: out });
await ctx.close();
