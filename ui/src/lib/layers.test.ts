// The shared modules sit below the views: nothing under lib/ (tests aside) imports a view's
// module, so the contract and the helpers never depend on what they serve.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';

const lib = dirname(fileURLToPath(import.meta.url));
const views = resolve(lib, '../views');

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return sources(p);
    return /\.(ts|svelte)$/.test(e.name) && !/\.test\.ts$/.test(e.name) ? [p] : [];
  });
}

it('no module under lib/ imports one of the views', () => {
  const found: string[] = [];
  for (const file of sources(lib)) {
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/(?:import|export)\s[^;]*?from\s+['"]([^'"]+)['"]|import\(\s*['"]([^'"]+)['"]/g)) {
      const spec = m[1] ?? m[2];
      if (!spec.startsWith('.')) continue;
      const target = resolve(dirname(file), spec);
      if (!relative(views, target).startsWith('..')) found.push(`${relative(lib, file)} -> ${spec}`);
    }
  }
  expect(found).toEqual([]);
});
