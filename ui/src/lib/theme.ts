// The bar's look: the stored `bar_theme` record normalised field by field, the theme a bar
// shows now (with the legacy `bar_style` path), and the CSS variables a theme becomes.
// One module for every view that draws a bar or a preview of one.
import { PRESETS, THEME_DEFAULTS, type BarStyle, type BarThemeFields } from './presets';
import { settingsState, type SettingsValue } from './settings.svelte';
import { isObject } from './objects';

export { PRESETS, THEME_DEFAULTS };
export type { BarStyle, BarThemeFields };

export type RangedField =
  'bg_alpha' | 'border_alpha' | 'border_w' | 'radius' | 'size' | 'weight' | 'pad' | 'gap' | 'height' | 'top' | 'side';

/** [min, max] of every numeric field. The native bar reads height, top and side with the same ranges. */
export const THEME_RANGES: Readonly<Record<RangedField, readonly [number, number]>> = Object.freeze({
  bg_alpha: [0, 1],
  border_alpha: [0, 1],
  border_w: [0, 3],
  radius: [0, 999],
  size: [11, 18],
  weight: [400, 700],
  pad: [2, 16],
  gap: [0, 16],
  height: [28, 56],
  top: [0, 20],
  side: [0, 60],
});

export const BAR_STYLES: readonly BarStyle[] = ['islands', 'solid', 'minimal', 'chips', 'dynamic', 'notch'];

/** Fonts the theme editor offers: stored value, caption. */
export const THEME_FONTS: readonly { value: string; label: string }[] = [
  { value: 'system', label: 'Segoe UI' },
  { value: 'Bahnschrift', label: 'Bahnschrift' },
  { value: 'Cascadia Code', label: 'Cascadia Code' },
  { value: 'Consolas', label: 'Consolas' },
  { value: 'JetBrainsMono NFP', label: 'JetBrains Mono' },
];

const COLOUR = /^#[0-9a-fA-F]{6}$/;
// Characters that would let a font name escape its declaration or its quoted CSS string: a
// backslash starts an escape and a control character (a line break) ends the string.
// eslint-disable-next-line no-control-regex
const FONT_FORBIDDEN = /[;{}<>"\\\u0000-\u001f\u007f]/;

/** Exactly the seventeen style fields; every missing or unacceptable value takes its default. */
export function normaliseBarTheme(input: unknown): BarThemeFields {
  const src = isObject(input) ? input : {};
  const out: BarThemeFields = { ...THEME_DEFAULTS };
  for (const key of Object.keys(THEME_RANGES) as RangedField[]) {
    const raw = src[key];
    if (raw === null || raw === undefined) continue;
    // Number() as the settings file may hold numeric strings ("30") or booleans.
    const n = Number(raw);
    if (!Number.isFinite(n)) continue;
    const [lo, hi] = THEME_RANGES[key];
    out[key] = Math.min(hi, Math.max(lo, n));
  }
  for (const key of ['bg', 'fg', 'border'] as const) {
    const v = src[key];
    if (typeof v === 'string' && COLOUR.test(v)) out[key] = v;
  }
  if (typeof src.style === 'string' && (BAR_STYLES as readonly string[]).includes(src.style)) {
    out.style = src.style as BarStyle;
  }
  if (src.icons === 'text' || src.icons === 'accent') out.icons = src.icons;
  if (typeof src.font === 'string' && src.font.length < 64 && !FONT_FORBIDDEN.test(src.font)) out.font = src.font;
  return out;
}

/** The theme a bar shows now: the stored theme, or the legacy look while none was chosen. */
export function effectiveBarTheme(settings: SettingsValue | null = settingsState.value): BarThemeFields {
  const stored = settings?.bar_theme;
  if (!isObject(stored) || Object.keys(stored).length === 0) {
    // The legacy style name is used as stored, unchecked.
    const style = (settings?.bar_style ?? 'islands') as BarStyle;
    const radius = style === 'chips' ? 999 : style === 'solid' ? 12 : 14;
    return { ...THEME_DEFAULTS, style, radius };
  }
  return normaliseBarTheme(stored);
}

/** True when all seventeen style fields are strictly equal. */
export function sameBarTheme(a: BarThemeFields, b: BarThemeFields): boolean {
  return (Object.keys(THEME_DEFAULTS) as (keyof BarThemeFields)[]).every((k) => a[k] === b[k]);
}

function channels(hex: string): [number, number, number] {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

/** `rgba(r, g, b, a)` with the opacity rounded to three decimals, no trailing zeros. */
export function rgba(hex: string, alpha: number): string {
  const [r, g, b] = channels(hex);
  return `rgba(${r}, ${g}, ${b}, ${Number(alpha.toFixed(3))})`;
}

/** Relative luminance of a #rrggbb colour (WCAG 2). */
export function luminance(hex: string): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const [r, g, b] = channels(hex).map(lin);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function isLightBackground(theme: BarThemeFields): boolean {
  return theme.bg_alpha > 0.5 && luminance(theme.bg) > 0.5;
}

/**
 * The theme as custom properties of one zero-specificity rule, so that any rule of the
 * user's style sheet overrides it.
 */
export function barThemeCss(theme: BarThemeFields, selector = '.bar'): string {
  const lines = [
    `--bar-h: ${theme.height}px;`,
    `--bar-bg: ${rgba(theme.bg, theme.bg_alpha)};`,
    `--bar-fg: ${theme.fg};`,
    `--bar-border-color: ${rgba(theme.border, theme.border_alpha)};`,
    `--bar-border-w: ${theme.border_w}px;`,
    `--bar-radius: ${theme.radius}px;`,
    `--bar-font-size: ${theme.size}px;`,
    `--bar-weight: ${theme.weight};`,
    `--bar-icon: ${theme.icons === 'text' ? 'var(--text)' : 'var(--accent)'};`,
    `--item-pad: ${theme.pad}px;`,
    `--item-gap: ${theme.gap}px;`,
  ];
  if (theme.font !== 'system') {
    const family = `"${theme.font}", "Segoe UI", sans-serif`;
    lines.push(`--font-ui: ${family}; --font-display: ${family};`);
  }
  if (isLightBackground(theme)) lines.push('--ok: #15803d; --warn: #a16207; --danger: #be123c;');
  return `:where(${selector}) {\n${lines.map((l) => `  ${l}`).join('\n')}\n}`;
}
