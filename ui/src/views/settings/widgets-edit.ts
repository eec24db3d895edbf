// The widgets page's rules: which monitor holds which widget, the placement lists sent
// for one monitor, and the players the music widget follows.
import { isObject } from '../../lib/objects';
import type { SettingsMonitor } from '../../lib/payloads';

export interface Placement {
  id: string;
  x: number;
  y: number;
}

export interface WidgetKind {
  id: string;
  name: string;
  hint: string;
  glyph: string;
  home: [number, number];
}

export const WIDGET_KINDS: readonly WidgetKind[] = [
  { id: 'clock', name: 'Часы', hint: 'Крупное время и дата', glyph: '\u{F017}', home: [48, 48] },
  { id: 'calendar', name: 'Календарь', hint: 'Месяц, сегодня выделено', glyph: '\u{F073}', home: [48, 168] },
  {
    id: 'system',
    name: 'Загрузка системы',
    hint: 'Процессор, память, диск и сеть с графиками',
    glyph: '\u{F2DB}',
    home: [300, 48],
  },
  {
    id: 'music',
    name: 'Музыка',
    hint: 'Что играет в любом плеере, с управлением',
    glyph: '\u{F001}',
    home: [300, 330],
  },
];

function isPlacement(p: unknown): p is Placement {
  return isObject(p) && typeof p.id === 'string';
}

/**
 * One monitor's stored list as it is, every element kept: what the page does not
 * understand (written by hand, or by a later version) goes back unchanged, in place.
 */
export function storedList(widgets: unknown, key: string): unknown[] {
  const list = isObject(widgets) ? widgets[key] : undefined;
  return Array.isArray(list) ? list : [];
}

/** The stored placements of one monitor (only the elements the page understands). */
export function placementsOf(widgets: unknown, key: string): Placement[] {
  return storedList(widgets, key).filter(isPlacement);
}

/** The keys of the listed monitors that hold the widget. */
export function monitorsHolding(widgets: unknown, monitors: readonly SettingsMonitor[], id: string): string[] {
  return monitors.filter((m) => placementsOf(widgets, m.key).some((p) => p.id === id)).map((m) => m.key);
}

/** The monitor a switched-on widget goes to: the primary one, else the first listed. */
export function primaryMonitor(monitors: readonly SettingsMonitor[]): SettingsMonitor | undefined {
  return monitors.find((m) => m.primary) ?? monitors[0];
}

/** One monitor's new stored list: the widget dropped and, when placing, appended at its home. */
export function placedList(list: readonly unknown[], kind: WidgetKind, place: boolean): unknown[] {
  const out = list.filter((p) => !(isPlacement(p) && p.id === kind.id));
  if (place) out.push({ id: kind.id, x: kind.home[0], y: kind.home[1] });
  return out;
}

/** One monitor's new stored list with the widget's placement moved home, all else unchanged. */
export function homedList(list: readonly unknown[], kind: WidgetKind): unknown[] {
  return list.map((p) => (isPlacement(p) && p.id === kind.id ? { ...p, x: kind.home[0], y: kind.home[1] } : p));
}

// The words of the players the media thread follows when the user chose none.
const PLAYER_WORDS = ['music', 'spotify', 'aimp', 'foobar', 'winamp', 'deezer', 'tidal', 'itunes', 'soundcloud'];

/** The stored blocked list, or every known source the default filter leaves out. */
export function blockedSources(stored: unknown, known: readonly string[]): string[] {
  if (Array.isArray(stored)) return stored.filter((s): s is string => typeof s === 'string');
  return known.filter((s) => {
    const low = s.toLowerCase();
    return !PLAYER_WORDS.some((w) => low.includes(w));
  });
}

/** The sorted sources the chips show: the known ones and the blocked ones. */
export function playerChips(known: readonly string[], blocked: readonly string[]): string[] {
  return [...new Set([...known, ...blocked])].sort();
}

/** "Spotify" for Spotify.exe, "ZuneMusic" for a packaged application's id. */
export function playerName(source: string): string {
  let s = source.slice(source.lastIndexOf('!') + 1);
  if (s.toLowerCase().endsWith('.exe')) s = s.slice(0, -4);
  return s.slice(s.lastIndexOf('.') + 1);
}

/** The blocked list with the source flipped. */
export function toggledBlocked(blocked: readonly string[], source: string): string[] {
  return blocked.includes(source) ? blocked.filter((s) => s !== source) : [...blocked, source];
}

/** The music widget's colour: the stored one, else the accent for the older `tint` false. */
export function musicColor(opts: unknown): string {
  if (isObject(opts) && typeof opts.color === 'string') return opts.color;
  return isObject(opts) && opts.tint === false ? 'accent' : 'cover';
}

export type WidgetOption =
  | { kind: 'flags'; label: string; flags: [key: string, name: string, on: boolean][] }
  | { kind: 'choice'; label: string; key: string; fallback: string; choices: [id: string, name: string][] }
  | { kind: 'color'; label: string; cover: boolean };

export const WIDGET_OPTIONS: Record<string, readonly WidgetOption[]> = {
  clock: [
    {
      kind: 'flags',
      label: 'Показывать',
      flags: [
        ['seconds', 'Секунды', false],
        ['date', 'Дату', true],
      ],
    },
  ],
  calendar: [],
  system: [
    {
      kind: 'choice',
      label: 'Стиль',
      key: 'style',
      fallback: 'graphs',
      choices: [
        ['graphs', 'Графики'],
        ['rings', 'Кольца'],
        ['tiles', 'Плитки'],
        ['compact', 'Компакт'],
        ['terminal', 'Терминал'],
      ],
    },
    {
      kind: 'choice',
      label: 'Размер',
      key: 'size',
      fallback: 'm',
      choices: [
        ['s', 'Мелкий'],
        ['m', 'Обычный'],
        ['l', 'Крупный'],
      ],
    },
    { kind: 'color', label: 'Цвет', cover: false },
    {
      kind: 'flags',
      label: 'Показывать',
      flags: [
        ['cpu', 'Процессор', true],
        ['mem', 'Память', true],
        ['disk', 'Диск', true],
        ['net', 'Сеть', true],
        ['uptime', 'Время работы', false],
      ],
    },
    {
      kind: 'flags',
      label: 'Ещё',
      flags: [
        ['heat', 'Жёлтый и красный при нагрузке', true],
        ['labels', 'Подписи', true],
      ],
    },
  ],
  music: [
    {
      kind: 'choice',
      label: 'Стиль',
      key: 'style',
      fallback: 'vinyl',
      choices: [
        ['vinyl', 'Винил'],
        ['poster', 'Афиша'],
        ['disc', 'Диск'],
        ['line', 'Строка'],
      ],
    },
    { kind: 'color', label: 'Цвет', cover: true },
    { kind: 'flags', label: 'Ещё', flags: [['hideIdle', 'Прятать без музыки', false]] },
  ],
};

/** A widget's colour as the page marks it. */
export function widgetColor(widget: string, opts: unknown): string {
  if (widget === 'music') return musicColor(opts);
  return isObject(opts) && typeof opts.color === 'string' ? opts.color : 'accent';
}

export const TINTS = ['sky', 'mint', 'sun', 'peach', 'rose', 'violet'] as const;

export const LOOKS: readonly [id: string, name: string, text: string][] = [
  ['glass', 'Стекло', 'Тёмная полупрозрачная карточка.'],
  ['solid', 'Плотный', 'Непрозрачная карточка с тенью.'],
  ['clear', 'Без фона', 'Только текст и графики прямо на обоях.'],
];
