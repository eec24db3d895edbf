import { describe, expect, it } from 'vitest';
import shared from '../../../tests/fixtures/bar-height-cases.json';
import {
  PRESETS,
  THEME_DEFAULTS,
  barThemeCss,
  effectiveBarTheme,
  normaliseBarTheme,
  rgba,
  sameBarTheme,
} from './theme';

describe('normaliseBarTheme', () => {
  // The same table drives the native reader of the bar metrics, so page and window agree.
  it.each(shared.cases)('$name', ({ bar_theme, height, top, side }) => {
    expect(normaliseBarTheme(bar_theme)).toMatchObject({ height, top, side });
  });

  it.each([
    ['three-digit colour falls back', { bg: '#FFF' }, { bg: '#101012' }],
    ['capitals stay as stored', { bg: '#ABCDEF' }, { bg: '#ABCDEF' }],
    ['not a colour text', { fg: 123 }, { fg: '#f4f4f5' }],
    ['semicolon in the font', { font: 'Arial; color: red' }, { font: 'system' }],
    ['63-character font is kept', { font: 'a'.repeat(63) }, { font: 'a'.repeat(63) }],
    ['64-character font falls back', { font: 'a'.repeat(64) }, { font: 'system' }],
    // Each of these would end or escape the quoted font name in the bar's style sheet.
    ['backslash in the font', { font: 'Arial\\' }, { font: 'system' }],
    ['line break in the font', { font: 'Arial\n}' }, { font: 'system' }],
    ['control character in the font', { font: 'Ari\u0000al' }, { font: 'system' }],
    ['delete character in the font', { font: 'Ari\u007fal' }, { font: 'system' }],
    ['spaces and digits are fine', { font: 'Cascadia Code 2' }, { font: 'Cascadia Code 2' }],
    ['unknown style', { style: 'fancy' }, { style: 'islands' }],
    ['icons only text or accent', { icons: 'mono' }, { icons: 'accent' }],
    ['clamped, not rounded', { bg_alpha: 1.5, radius: -1, pad: 2.5 }, { bg_alpha: 1, radius: 0, pad: 2.5 }],
  ])('%s', (_name, input, expected) => {
    expect(normaliseBarTheme(input)).toMatchObject(expected);
  });

  it('keeps exactly the seventeen style fields', () => {
    const t = normaliseBarTheme({ preset: 'paper', custom: true, extra: 1, style: 'chips' });
    expect(Object.keys(t).sort()).toEqual(Object.keys(THEME_DEFAULTS).sort());
    expect(t.style).toBe('chips');
  });

  it.each([null, 'islands', 42, ['x']])('%j gives the defaults', (input) => {
    expect(normaliseBarTheme(input)).toEqual(THEME_DEFAULTS);
  });
});

describe('effectiveBarTheme', () => {
  it.each([
    [{ bar_theme: {}, bar_style: 'chips' }, 'chips', 999],
    [{ bar_theme: {}, bar_style: 'solid' }, 'solid', 12],
    [{ bar_theme: null }, 'islands', 14],
    [{}, 'islands', 14],
    [{ bar_theme: { radius: 5 }, bar_style: 'solid' }, 'islands', 5],
  ])('%j: style %s, radius %d', (settings, style, radius) => {
    expect(effectiveBarTheme(settings)).toMatchObject({ style, radius });
  });
});

describe('barThemeCss', () => {
  it('writes the variables in order inside a zero-specificity rule', () => {
    const css = barThemeCss(normaliseBarTheme({ bg_alpha: 0.62, border_alpha: 0.1 }), '.notch-panel');
    expect(css.split('\n')).toEqual([
      ':where(.notch-panel) {',
      '  --bar-h: 40px;',
      '  --bar-bg: rgba(16, 16, 18, 0.62);',
      '  --bar-fg: #f4f4f5;',
      '  --bar-border-color: rgba(255, 255, 255, 0.1);',
      '  --bar-border-w: 1px;',
      '  --bar-radius: 14px;',
      '  --bar-font-size: 14px;',
      '  --bar-weight: 600;',
      '  --bar-icon: var(--accent);',
      '  --item-pad: 6px;',
      '  --item-gap: 0px;',
      '}',
    ]);
  });

  it('sets both fonts unless the font is the system one', () => {
    const css = barThemeCss(normaliseBarTheme({ font: 'Cascadia Code', icons: 'text' }));
    expect(css).toContain('--font-ui: "Cascadia Code", "Segoe UI", sans-serif;');
    expect(css).toContain('--font-display: "Cascadia Code", "Segoe UI", sans-serif;');
    expect(css).toContain('--bar-icon: var(--text);');
  });

  it.each([
    [1, true],
    [0.51, true],
    [0.5, false],
  ])('the paper background at opacity %d gets the darker status colours: %s', (alpha, dark) => {
    const paper = PRESETS.find((p) => p.id === 'paper')!.theme;
    const css = barThemeCss({ ...paper, bg_alpha: alpha });
    expect(css.includes('--ok: #15803d; --warn: #a16207; --danger: #be123c;')).toBe(dark);
  });

  it.each([
    [0.1, 'rgba(1, 2, 3, 0.1)'],
    [0.12345, 'rgba(1, 2, 3, 0.123)'],
    [1, 'rgba(1, 2, 3, 1)'],
    [0, 'rgba(1, 2, 3, 0)'],
  ])('rgba with opacity %d', (alpha, text) => {
    expect(rgba('#010203', alpha)).toBe(text);
  });
});

it.each(PRESETS.map((p) => [p.id, p.theme] as const))(
  'preset %s is a theme the normaliser keeps as it is',
  (_id, theme) => {
    expect(normaliseBarTheme(theme)).toEqual(theme);
  },
);

it('sameBarTheme compares the style fields strictly', () => {
  const a = normaliseBarTheme({});
  expect(sameBarTheme(a, { ...a })).toBe(true);
  expect(sameBarTheme(a, { ...a, radius: 15 })).toBe(false);
});
