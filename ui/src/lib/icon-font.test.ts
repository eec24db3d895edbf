// @vitest-environment node
// The icon font subset the build ships: it must hold every glyph the UI names, however the
// source writes it, and nothing else.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  fontCodePoints,
  isPrivateUse,
  makeIconSubset,
  namedCodePoints,
  unicodeRange,
  type IconSubset,
} from '../../tools/icon-font';
import { GLYPHS } from '../views/desktop/folder/look';
import { customIcons, customPresets } from './custom-items';

const hex = (cp: number) => `U+${cp.toString(16).toUpperCase()}`;

describe('the code points a source names', () => {
  // the private-use area and the block elements, as the font package has them
  const keep = (cp: number) => isPrivateUse(cp) || (cp >= 0x2580 && cp <= 0x259f);
  it.each([
    ["JS escape with braces: '\\u{F0717}'", "const logo = '\\u{F0717}';", [0xf0717]],
    ["JS four-digit escape: '\\uF04B'", "icon: '\\uF04B'", [0xf04b]],
    ['hexadecimal number: glyph(0xf11b, …)', "glyph(0xf11b, 'Игры')", [0xf11b]],
    ['decimal argument of String.fromCodePoint', 'String.fromCodePoint(61515)', [61515]],
    [
      'decimal argument of a helper around String.fromCodePoint',
      'const g = (code: number) => String.fromCodePoint(code);\nconst PLAY = g(61515), HEART = g(61444);',
      [61444, 61515],
    ],
    ['markup references', '<i>&#xF04B;</i><i>&#61516;</i>', [0xf04b, 61516]],
    ["CSS escape: content: '\\f04b'", ".play::before { content: '\\f04b'; }", [0xf04b]],
    ['the character itself', 'bars: ▁▂█', [0x2581, 0x2582, 0x2588]],
  ])('%s', (_, text, expected) => {
    expect([...namedCodePoints(text, keep)].sort((a, b) => a - b)).toEqual(expected);
  });

  it('takes no decimal number that is not an argument of a code point call', () => {
    expect([...namedCodePoints('const period = 60000; setTimeout(f, 61515);', keep)]).toEqual([]);
  });

  it('counts only what the filter keeps', () => {
    expect([...namedCodePoints("'\\u{F0717}' 'é' 0xffff", isPrivateUse)]).toEqual([0xf0717]);
  });
});

it('writes unicode-range runs as ranges', () => {
  expect(unicodeRange([0xf003, 0x2581, 0xf001, 0xf002, 0xf0717, 0x2581])).toBe('U+2581, U+F001-F003, U+F0717');
});

describe('the subset the build makes', () => {
  let made: Promise<{ subset: IconSubset; cmap: Set<number> }> | null = null;
  const built = () =>
    (made ??= makeIconSubset().then(async (subset) => ({ subset, cmap: await fontCodePoints(subset.font) })));

  it('has a glyph for every code point the UI names, and little else', async () => {
    const { subset, cmap } = await built();
    expect(subset.named.length).toBeGreaterThan(50);
    expect(subset.missing.map(hex), 'named by the UI but not in the font package').toEqual([]);
    const lacking = subset.named.filter((cp) => !cmap.has(cp)).map(hex);
    expect(lacking, 'named by the UI but not in the subset').toEqual([]);
    // Beyond them only the odd glyph another is built from (the font draws ❯ from ❮), which
    // keeps its code point: a few, not a whole icon set.
    const extra = [...cmap].filter((cp) => !subset.named.includes(cp));
    expect(extra.length).toBeLessThanOrEqual(4);
    // a few dozen glyphs, not the whole font
    expect(subset.font.byteLength).toBeLessThan(40_000);
  }, 60_000);

  it('has the glyphs of the tables the user picks icons from', async () => {
    const { cmap } = await built();
    const glyphs = [
      ...GLYPHS.map(([g]) => g),
      ...customIcons.map((i) => i.glyph),
      ...customPresets.map((p) => p.item.icon ?? ''),
    ].filter((g) => g !== '');
    const lacking = glyphs.map((g) => g.codePointAt(0)!).filter((cp) => !cmap.has(cp));
    expect(lacking.map(hex)).toEqual([]);
  }, 60_000);

  it('reports a named glyph the font package lacks, and holds only what the sources name', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'icon-font-'));
    const file = path.join(dir, 'Face.svelte');
    // U+F8FF is private use but in none of the package's icon sets
    writeFileSync(file, '<span class="icon">{\'\\u{F0717}\'}</span><span class="icon">{\'\\u{F8FF}\'}</span>');
    try {
      const subset = await makeIconSubset([file]);
      expect(subset.named.map(hex)).toEqual(['U+F8FF', 'U+F0717']);
      expect(subset.missing.map(hex)).toEqual(['U+F8FF']);
      expect([...(await fontCodePoints(subset.font))].map(hex)).toEqual(['U+F0717']);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 60_000);
});
