// What the theme editor sends: whole `bar_theme` objects, the user presets, the advice for
// single-island styles over pinned bars, and the text a theme is exchanged as.
import { PRESETS, THEME_DEFAULTS, normaliseBarTheme, sameBarTheme, type BarThemeFields } from '../../../lib/theme';
import { isObject } from '../../../lib/objects';

export type StoredTheme = Record<string, unknown>;

export interface UserPreset {
  id: string;
  name: string;
  theme: unknown;
}

export function storedTheme(settings: Record<string, unknown> | null | undefined): StoredTheme {
  const t = settings?.bar_theme;
  return isObject(t) ? t : {};
}

export function userPresets(settings: Record<string, unknown> | null | undefined): UserPreset[] {
  const list = settings?.bar_presets;
  return Array.isArray(list) ? (list.filter((p) => isObject(p) && typeof p.id === 'string') as UserPreset[]) : [];
}

export function currentPresetId(stored: StoredTheme): string {
  return typeof stored.preset === 'string' ? stored.preset : 'onyx';
}

/** The name of a built-in or user preset; empty when the id names neither. */
export function presetName(id: string, presets: readonly UserPreset[]): string {
  const builtIn = PRESETS.find((p) => p.id === id);
  if (builtIn) return builtIn.name;
  const own = presets.find((p) => p.id === id);
  return own && typeof own.name === 'string' ? own.name : '';
}

/** The theme a preset id stands for, as the reset link applies it (a user preset as stored). */
export function presetTheme(id: string, presets: readonly UserPreset[]): unknown {
  const builtIn = PRESETS.find((p) => p.id === id);
  if (builtIn) return builtIn.theme;
  return presets.find((p) => p.id === id)?.theme;
}

/** A change of one field: the whole theme, still based on its preset, now customised. */
export function committedTheme(
  current: BarThemeFields,
  field: keyof BarThemeFields,
  value: unknown,
  presetId: string,
): StoredTheme {
  return { ...current, [field]: value, preset: presetId, custom: true };
}

export function appliedPreset(theme: unknown, id: string): StoredTheme {
  return { ...(isObject(theme) ? theme : {}), preset: id, custom: false };
}

/** A user preset id: "u" and the time in milliseconds in base 36. */
export function newPresetId(now: number): string {
  return `u${now.toString(36)}`;
}

/** The patch that saves the current theme as a preset, or null for a blank name. */
export function savePresetPatch(
  typed: string,
  current: BarThemeFields,
  presets: readonly UserPreset[],
  now: number,
): Record<string, unknown> | null {
  const name = typed.trim();
  if (name === '') return null;
  const id = newPresetId(now);
  const theme = { ...current };
  return {
    bar_presets: [...presets, { id, name, theme }],
    bar_theme: { ...current, preset: id, custom: false },
  };
}

export function withoutPreset(presets: readonly UserPreset[], id: string): UserPreset[] {
  return presets.filter((p) => p.id !== id);
}

export function presetMarked(
  tileId: string,
  tileTheme: BarThemeFields,
  currentId: string,
  customised: boolean,
  current: BarThemeFields,
): boolean {
  return tileId === currentId && !customised && sameBarTheme(current, tileTheme);
}

function modeMap(settings: Record<string, unknown> | null | undefined): Record<string, unknown> {
  const m = settings?.bar_mode;
  return isObject(m) ? m : {};
}

/** Single-island styles waste the strip that a pinned bar takes from the windows. */
export function adviceShown(style: string, settings: Record<string, unknown> | null | undefined): boolean {
  return (style === 'notch' || style === 'dynamic') && Object.values(modeMap(settings)).includes('pinned');
}

export function pinnedToFloat(settings: Record<string, unknown> | null | undefined): Record<string, unknown> {
  return Object.fromEntries(Object.entries(modeMap(settings)).map(([k, v]) => [k, v === 'pinned' ? 'float' : v]));
}

/** The exchange text of a theme: fixed key order, two-space indentation. */
export function exportText(name: string, theme: BarThemeFields, css: string): string {
  const fields = Object.fromEntries(
    (Object.keys(THEME_DEFAULTS) as (keyof BarThemeFields)[]).map((k) => [k, theme[k]]),
  );
  return JSON.stringify({ corvalt: 'bar-theme', version: 1, name, theme: fields, css }, null, 2);
}

export type ImportResult =
  | { kind: 'blank' }
  | { kind: 'error'; error: string }
  | { kind: 'theme'; theme: BarThemeFields; css: string; name: string };

export function parseImport(text: string): ImportResult {
  if (text.trim() === '') return { kind: 'blank' };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { kind: 'error', error: 'Не получилось прочитать JSON.' };
  }
  if (!isObject(value) || !value.theme) return { kind: 'error', error: 'Это не тема Kelvane: нет поля theme.' };
  return {
    kind: 'theme',
    theme: normaliseBarTheme(value.theme),
    css: typeof value.css === 'string' ? value.css : '',
    name: typeof value.name === 'string' ? [...value.name].slice(0, 40).join('') : '',
  };
}

/** The note after an import. */
export function importedNote(name: string): string {
  return name ? `Тема «${name}» применена` : 'Тема применена';
}
