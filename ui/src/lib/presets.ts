// Built-in bar looks. Plain data (no DOM, no Svelte), read from looks.json, which the
// setup program's page uses as well.
import looks from './looks.json';

export type BarStyle = 'islands' | 'solid' | 'minimal' | 'chips' | 'dynamic' | 'notch';

/** The seventeen style fields of a bar theme. */
export interface BarThemeFields {
  style: BarStyle;
  bg: string;
  bg_alpha: number;
  fg: string;
  border: string;
  border_alpha: number;
  border_w: number;
  radius: number;
  font: string;
  size: number;
  weight: number;
  pad: number;
  gap: number;
  icons: 'accent' | 'text';
  height: number;
  top: number;
  side: number;
}

export interface Preset {
  id: string;
  name: string;
  hint: string;
  theme: BarThemeFields;
}

export const THEME_DEFAULTS: Readonly<BarThemeFields> = Object.freeze(looks.theme_defaults as BarThemeFields);

// Each preset is the defaults with its own changes laid over them.
export const PRESETS: readonly Preset[] = looks.presets.map((p) => ({
  id: p.id,
  name: p.name,
  hint: p.hint,
  theme: { ...THEME_DEFAULTS, ...(p.changes as Partial<BarThemeFields>) },
}));
