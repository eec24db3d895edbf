// The user's own bar items as the editor makes them: new items and examples, the captions
// of the list, the patches of saving and deleting, and the text of a test run.
import { customItems, normaliseBarItems, type BarItems } from '../../../lib/bar-items';
import { renderCustomText, type CustomOutput } from '../../../lib/custom-items';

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

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

export function newItemId(random: () => number = Math.random): string {
  let id = '';
  for (let i = 0; i < 7; i++) id += BASE36[Math.floor(random() * 36) % 36];
  return id;
}

export function newItem(overlay: Partial<CustomItem> = {}, random: () => number = Math.random): CustomItem {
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
    ...structuredClone(overlay),
  };
}

const g = (cp: number) => String.fromCodePoint(cp);

export const GLYPH_BUTTONS: readonly [string, string][] = [
  [g(0xf0337), 'ссылка'],
  [g(0xf059f), 'сайт'],
  [g(0xf02a4), 'GitHub'],
  [g(0xf024b), 'папка'],
  [g(0xf02ca), 'диск'],
  [g(0xf018d), 'консоль'],
  [g(0xf0493), 'настройки'],
  [g(0xf051b), 'таймер'],
  [g(0xf039e), 'заметка'],
  [g(0xf00c0), 'закладка'],
  [g(0xf0595), 'облачно'],
  [g(0xf0599), 'солнце'],
  [g(0xf140b), 'молния'],
  [g(0xf04ce), 'звезда'],
  [g(0xf02d1), 'сердце'],
  [g(0xf0176), 'кофе'],
  [g(0xf14de), 'ракета'],
];

export const INTERVALS: readonly [number, string][] = [
  [15, '15 с'],
  [30, '30 с'],
  [60, '1 мин'],
  [300, '5 мин'],
  [1800, '30 мин'],
  [0, 'Один раз'],
];

export function intervalCaption(interval: unknown): string {
  const row = INTERVALS.find(([v]) => v === interval);
  return row ? row[1] : `${String(interval)} с`;
}

/** The list's second line: where the text comes from and how often. */
export function sourceLine(item: Record<string, unknown>): string {
  if (item.shell === 'none') return 'текст';
  const shell = item.shell === 'cmd' ? 'cmd' : 'PowerShell';
  return `${shell} · ${intervalCaption(item.interval)}`;
}

export interface Example {
  title: string;
  hint: string;
  fields: Partial<CustomItem>;
}

export const EXAMPLES: readonly Example[] = [
  {
    title: 'Свободно на диске C:',
    hint: 'PowerShell, раз в 5 минут',
    fields: {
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
    fields: {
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
    hint: 'Сервис погоды узнает ваш IP-адрес',
    fields: {
      name: 'Погода',
      icon: g(0xf0595),
      shell: 'powershell',
      command: "(Invoke-RestMethod -UseBasicParsing 'https://wttr.in/?format=%c%t').Trim()",
      interval: 1800,
      left: { kind: 'open', value: 'https://wttr.in/' },
    },
  },
  {
    title: 'Кнопка-ссылка',
    hint: 'Значок с подписью, открывает сайт',
    fields: {
      name: 'Ссылка',
      icon: g(0xf0337),
      text: 'Википедия',
      left: { kind: 'open', value: 'https://ru.wikipedia.org/' },
      right: { kind: 'none' },
    },
  },
  {
    title: 'Заметка',
    hint: 'Просто текст на баре',
    fields: { name: 'Заметка', icon: g(0xf039e), text: 'Не забыть позвонить', right: { kind: 'none' } },
  },
];

function withoutId(items: BarItems, ref: string): BarItems {
  return {
    left: items.left.filter((x) => x !== ref),
    center: items.center.filter((x) => x !== ref),
    right: items.right.filter((x) => x !== ref),
  };
}

/**
 * Saving the working copy: a new item is appended and placed at the end of the right zone
 * (which makes a default arrangement explicit); an edited one replaces its entry in place.
 */
export function savePatch(
  item: CustomItem,
  isNew: boolean,
  settings: Record<string, unknown> | null,
): Record<string, unknown> {
  const list = customItems(settings);
  if (!isNew) return { custom_items: list.map((c) => (c.id === item.id ? item : c)) };
  const nextList = [...list, item];
  const arrangement = normaliseBarItems(settings?.bar_items ?? null, nextList);
  const ref = `custom:${item.id}`;
  const items = withoutId(arrangement, ref);
  items.right.push(ref);
  return { custom_items: nextList, bar_items: items };
}

/** Deleting an item takes it off the list and off the bar in one patch. */
export function deletePatch(id: string, settings: Record<string, unknown> | null): Record<string, unknown> {
  const list = customItems(settings);
  const arrangement = normaliseBarItems(settings?.bar_items ?? null, list);
  return {
    custom_items: list.filter((c) => c.id !== id),
    bar_items: withoutId(arrangement, `custom:${id}`),
  };
}

export interface TestReply {
  text: string;
  json: unknown;
  error: string | null;
}

/** What a test run shows, and in which colour. */
export function testLine(reply: TestReply): { ok: boolean; text: string } {
  if (reply.error) return { ok: false, text: `Ошибка: ${reply.error}` };
  const out = reply.text ? [...reply.text].slice(0, 120).join('') : '(пусто)';
  return { ok: true, text: `Вывод: ${out}${reply.json !== null && reply.json !== undefined ? ' · JSON' : ''}` };
}

/** The preview pill's text: the template alone for text items, else after a good test. */
export function previewText(item: CustomItem, test: TestReply | null): string {
  if (item.shell === 'none') return renderCustomText(item.text, null);
  if (test && !test.error) return renderCustomText(item.text, test as CustomOutput);
  return '';
}
