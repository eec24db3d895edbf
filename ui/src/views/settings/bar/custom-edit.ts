// The user's own bar items as the editor shows and saves them: the captions of the list,
// the patches of saving and deleting, and the text of a test run. The item model itself
// (defaults, examples, icons, the text rule) is lib/custom-items.
import { normaliseBarItems, type BarItems } from '../../../lib/bar-items';
import { customItems, renderCustomText, type CustomItem, type CustomOutput } from '../../../lib/custom-items';
import type { TestReply } from '../../../lib/payloads';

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
