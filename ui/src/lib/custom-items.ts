// The user's own bar items: the record stored in `custom_items` with its defaults, the list
// as the settings hold it, the text rule that fills a template from the last output of the
// item's command, the ready-made examples and the icon choices. The settings editor and the
// bar's custom face both read them from here.

import type { CustomOutput } from './contract';
import { isObject } from './objects';
import { settingsState, type SettingsValue } from './settings.svelte';

export type { CustomOutput };

export type ClickKind = 'none' | 'open' | 'run' | 'refresh';
export interface ClickAction {
  kind: ClickKind;
  value?: string;
}

export interface CustomItem {
  id: string;
  name: string;
  icon: string;
  text: string;
  tooltip: string;
  shell: 'none' | 'powershell' | 'cmd';
  command: string;
  interval: number;
  color: string;
  left: ClickAction;
  middle: ClickAction;
  right: ClickAction;
  [key: string]: unknown;
}

/** Seven characters of 0-9 and a-z from a random fraction written in base 36. */
export function newItemId(random: () => number = Math.random): string {
  // A fraction with a short base-36 form ("0.i") is filled up, so the id keeps its length.
  return (random().toString(36).slice(2) + '0000000').slice(0, 7);
}

/** A new item with every default and a fresh id, the overrides laid over it whole. */
export function newCustomItem(overrides: Partial<CustomItem> = {}, random: () => number = Math.random): CustomItem {
  return {
    id: newItemId(random),
    name: 'Новый элемент',
    icon: '',
    text: '',
    tooltip: '',
    shell: 'none',
    command: '',
    interval: 60,
    color: '',
    left: { kind: 'none' },
    middle: { kind: 'none' },
    right: { kind: 'refresh' },
    // A copy, so an item made from an example never shares its click actions.
    ...structuredClone(overrides),
  };
}

/** The `custom_items` list of these settings (an empty list while none arrived). */
export function customItems(settings: SettingsValue | null = settingsState.value): Record<string, unknown>[] {
  const list = settings?.custom_items;
  return Array.isArray(list) ? list.filter(isObject) : [];
}

/** The value at a dotted path ("items.0.name"), or undefined once a step is not an object. */
export function jsonPath(value: unknown, path: string): unknown {
  let cur: unknown = value;
  for (const part of path.split('.')) {
    if (typeof cur !== 'object' || cur === null) return undefined;
    cur = (cur as Record<string, unknown>)[part];
  }
  return cur;
}

const PLACEHOLDER = /\{([A-Za-z0-9_.]+)\}/g;

/** The label or tooltip to show for a template and an output (none for a text-only item). */
export function renderCustomText(template: string | null | undefined, output: CustomOutput | null | undefined): string {
  if (!template) {
    const json = output?.json;
    if (typeof json === 'object' && json !== null && !Array.isArray(json)) {
      const text = (json as Record<string, unknown>).text;
      if (typeof text === 'string') return text;
    }
    if (!output || typeof output.text !== 'string') return '';
    return output.text.split(/\r?\n/)[0];
  }
  return template.replace(PLACEHOLDER, (_whole, name: string) => {
    if (name === 'out') return (output?.text ?? '').replace(/\s*\r?\n\s*/g, ' ');
    const v = jsonPath(output?.json, name);
    if (v === undefined || v === null) return '';
    if (typeof v === 'object') return JSON.stringify(v);
    return String(v);
  });
}

const g = (cp: number) => String.fromCodePoint(cp);

/** The weather example's service: it answers with a one-line summary for the caller's IP. */
const WEATHER_HOST = 'wttr.in';
const WEATHER_URL = `https://${WEATHER_HOST}`;

export interface CustomPreset {
  title: string;
  hint: string;
  /** the overrides given to `newCustomItem` */
  item: Partial<CustomItem>;
}

export const customPresets: readonly CustomPreset[] = [
  {
    title: 'Свободно на диске C:',
    hint: 'PowerShell, раз в 5 минут',
    item: {
      name: 'Диск C:',
      icon: g(0xf02ca),
      shell: 'powershell',
      command: "'{0:N0} ГБ' -f ((Get-PSDrive C).Free / 1GB)",
      interval: 300,
      tooltip: 'Свободно на C: {out}',
      left: { kind: 'open', value: 'C:\\' },
    },
  },
  {
    title: 'Время работы ПК',
    hint: 'С последней загрузки Windows',
    item: {
      name: 'Аптайм',
      icon: g(0xf051b),
      shell: 'powershell',
      command:
        '$u = (Get-Date) - (Get-CimInstance Win32_OperatingSystem).LastBootUpTime; \'{{"d":{0},"h":{1},"m":{2}}}\' -f $u.Days, $u.Hours, $u.Minutes',
      text: '{d}д {h}ч',
      tooltip: 'Работает {d} д {h} ч {m} мин',
      interval: 60,
    },
  },
  {
    title: 'Погода',
    hint: `${WEATHER_HOST} — сервис узнает ваш IP`,
    item: {
      name: 'Погода',
      icon: g(0xf0595),
      shell: 'powershell',
      command: `(Invoke-RestMethod '${WEATHER_URL}/?format=%c%t' -UseBasicParsing).Trim()`,
      interval: 1800,
      left: { kind: 'open', value: WEATHER_URL },
    },
  },
  {
    title: 'Кнопка-ссылка',
    hint: 'Значок с подписью, открывает сайт',
    item: {
      name: 'Ссылка',
      icon: g(0xf0337),
      text: 'GitHub',
      left: { kind: 'open', value: 'https://github.com' },
      right: { kind: 'none' },
    },
  },
  {
    title: 'Заметка',
    hint: 'Просто текст на баре',
    item: { name: 'Заметка', icon: g(0xf039e), text: 'Не забыть позвонить', right: { kind: 'none' } },
  },
];

export interface CustomIcon {
  glyph: string;
  label: string;
}

export const customIcons: readonly CustomIcon[] = (
  [
    [0xf0337, 'ссылка'],
    [0xf059f, 'сайт'],
    [0xf02a4, 'GitHub'],
    [0xf024b, 'папка'],
    [0xf02ca, 'диск'],
    [0xf018d, 'консоль'],
    [0xf0493, 'настройки'],
    [0xf051b, 'таймер'],
    [0xf039e, 'заметка'],
    [0xf00c0, 'закладка'],
    [0xf0595, 'облачно'],
    [0xf0599, 'солнце'],
    [0xf140b, 'молния'],
    [0xf04ce, 'звезда'],
    [0xf02d1, 'сердце'],
    [0xf0176, 'кофе'],
    [0xf14de, 'ракета'],
  ] as const
).map(([cp, label]) => ({ glyph: g(cp), label }));
