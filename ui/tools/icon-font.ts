// The icon font the pages bring where the user has not installed their own: a subset of the
// symbols-only font package holding the code points the UI's sources name, made at build time
// (the whole font is close to a megabyte, which every bar fetched for a few dozen glyphs).
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
import * as hb from 'harfbuzzjs';
import fontverter from 'fontverter';
import subsetFont from 'subset-font';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(path.join(ui, 'package.json'));
export const fullFontFile = require.resolve('@azurity/pure-nerd-font/PureNerdFont.woff2');
export const sourceDir = path.join(ui, 'src');
/** Where the build keeps the subset it made; icon-font.css names it relative to its own folder. */
const outDir = path.join(ui, 'node_modules/.cache/icon-font');
const subsetFile = path.join(outDir, 'icon-font.woff2');
const cssFile = path.join(sourceDir, 'lib/styles/icon-font.css');

/** Private-use code points: every one named is meant for the icon font, whether it has it or not. */
export const isPrivateUse = (cp: number) =>
  (cp >= 0xe000 && cp <= 0xf8ff) || (cp >= 0xf0000 && cp <= 0xffffd) || (cp >= 0x100000 && cp <= 0x10fffd);

/** Source files of the UI that may name glyphs (tests excluded: they name glyphs the UI does not). */
export function uiSourceFiles(dir = sourceDir): string[] {
  const out: string[] = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...uiSourceFiles(p));
    else if (/\.(ts|js|svelte|css|html)$/.test(e.name) && !/\.test\.ts$/.test(e.name)) out.push(p);
  }
  return out.sort();
}

const escapes: [RegExp, number][] = [
  [/\\u\{([0-9a-fA-F]{1,6})\}/g, 16], // JS: '\u{F0717}'
  [/\\u([0-9a-fA-F]{4})/g, 16], // JS: '\uF04B'
  [/&#x([0-9a-fA-F]{1,6});/g, 16], // markup: &#xF04B;
  [/&#([0-9]{1,7});/g, 10], // markup: &#61515;
  [/\b0x([0-9a-fA-F]{4,6})\b/g, 16], // JS: glyph(0xf11b, …)
  [/\\([0-9a-fA-F]{4,6})(?![0-9a-fA-F])/g, 16], // CSS: content: '\f04b'
];

/**
 * The code points one source text names: as escapes or numbers in any of the notations above,
 * as decimal arguments of `String.fromCodePoint` or of a one-line helper around it, or as the
 * characters themselves. `keep` says which of them count (the font's own and the private-use ones).
 */
export function namedCodePoints(text: string, keep: (cp: number) => boolean): Set<number> {
  const found = new Set<number>();
  const add = (cp: number) => {
    if (cp <= 0x10ffff && keep(cp)) found.add(cp);
  };
  for (const [re, radix] of escapes) for (const m of text.matchAll(re)) add(parseInt(m[1], radix));
  const callers = ['String\\.fromCodePoint'];
  for (const m of text.matchAll(
    /\b(\w+)\s*=\s*\(\s*(\w+)(?:\s*:\s*number)?\s*\)\s*=>\s*String\.fromCodePoint\(\s*\2\s*\)/g,
  ))
    callers.push(m[1]);
  const call = new RegExp(`(?:${callers.join('|')})\\(\\s*([0-9]+)\\s*[,)]`, 'g');
  for (const m of text.matchAll(call)) add(Number(m[1]));
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if (cp > 0x7f) add(cp);
  }
  return found;
}

async function decode(font: Uint8Array): Promise<Uint8Array> {
  return new Uint8Array(await fontverter.convert(Buffer.from(font), 'truetype'));
}

/** The code points a font maps to glyphs (its cmap). */
export async function fontCodePoints(font: Uint8Array): Promise<Set<number>> {
  const face = new hb.Face(new hb.Blob(await decode(font)), 0);
  return new Set(face.collectUnicodes());
}

/** `unicode-range` text of a set of code points, runs written as ranges. */
export function unicodeRange(cps: Iterable<number>): string {
  const sorted = [...new Set(cps)].sort((a, b) => a - b);
  const parts: string[] = [];
  const hex = (n: number) => n.toString(16).toUpperCase();
  for (let i = 0; i < sorted.length;) {
    let j = i;
    while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) j++;
    parts.push(j === i ? `U+${hex(sorted[i])}` : `U+${hex(sorted[i])}-${hex(sorted[j])}`);
    i = j + 1;
  }
  return parts.join(', ');
}

export interface IconSubset {
  /** the subset font, WOFF2 */
  font: Uint8Array;
  /** the code points the UI names that the subset is for */
  named: number[];
  /** those of them the font package has no glyph for */
  missing: number[];
  /** every code point of the whole font */
  full: Set<number>;
}

/** Makes the subset for the given source files (every UI source unless told). */
export async function makeIconSubset(files = uiSourceFiles()): Promise<IconSubset> {
  const fullFont = readFileSync(fullFontFile);
  const full = await fontCodePoints(fullFont);
  const keep = (cp: number) => full.has(cp) || isPrivateUse(cp);
  const named = new Set<number>();
  for (const f of files) for (const cp of namedCodePoints(readFileSync(f, 'utf8'), keep)) named.add(cp);
  const sorted = [...named].sort((a, b) => a - b);
  const present = sorted.filter((cp) => full.has(cp));
  const font = await subsetFont(fullFont, String.fromCodePoint(...present), {
    targetFormat: 'woff2',
    // only the glyphs asked for, not the alternates the layout tables would pull in
    noLayoutClosure: true,
  });
  return { font: new Uint8Array(font), named: sorted, missing: sorted.filter((cp) => !full.has(cp)), full };
}

/**
 * Makes the subset when a build or the dev server starts and fills the two font faces of
 * icon-font.css: the subset for its own code points, the whole font (fetched only when a page
 * shows a glyph outside the subset, such as a user's own icon) for the rest of its range.
 */
export function iconFontPlugin(): Plugin {
  let ranges: { subset: string; full: string } | null = null;
  return {
    name: 'kelvane-icon-font',
    enforce: 'pre',
    // Unit tests load no style sheets; the build and the dev server do.
    apply: (_, env) => env.command === 'build' || !process.env.VITEST,
    async buildStart() {
      const made = await makeIconSubset();
      if (made.missing.length)
        this.warn(
          `the icon font has no glyph for ${made.missing.map((c) => `U+${c.toString(16).toUpperCase()}`).join(', ')}`,
        );
      mkdirSync(outDir, { recursive: true });
      let old: Buffer | null = null;
      try {
        old = readFileSync(subsetFile);
      } catch {
        // first build
      }
      const digest = (b: Uint8Array) => createHash('sha256').update(b).digest('hex');
      // Rewritten only when it changed, so a dev server does not reload the fonts for nothing.
      if (!old || digest(old) !== digest(made.font)) writeFileSync(subsetFile, made.font);
      ranges = { subset: unicodeRange(made.named.filter((cp) => made.full.has(cp))), full: unicodeRange(made.full) };
      this.addWatchFile(fullFontFile);
    },
    // The subset is named as a preload of every page: its fetch then starts with the page's
    // own, instead of once the first glyph is laid out, which left the glyphs blank meanwhile.
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        if (!ctx.bundle) return [];
        const subset = Object.values(ctx.bundle).find(
          (a) => a.type === 'asset' && /(^|\/)icon-font-[^/]*\.woff2$/.test(a.fileName),
        );
        if (!subset) throw new Error('the icon font subset is not in the bundle');
        return [
          {
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: true, href: `/${subset.fileName}` },
            injectTo: 'head' as const,
          },
        ];
      },
    },
    transform(code, id) {
      if (path.resolve(id.split('?')[0]) !== cssFile || !ranges) return null;
      return code
        .replace('unicode-range: U+0-0; /* subset */', `unicode-range: ${ranges.subset};`)
        .replace('unicode-range: U+0-0; /* full */', `unicode-range: ${ranges.full};`);
    },
  };
}
