// What a bar shows where: the catalogue of bar items and the rule that turns the stored
// `bar_items` into the three lists, shared by the bar and the settings editors.
import { isObject } from './objects';

// The custom items' list is part of their model; the bar views read it from here too.
export { customItems } from './custom-items';

export interface BarItems {
  left: string[];
  center: string[];
  right: string[];
}

export interface CatalogueEntry {
  id: string;
  name: string;
  hint: string;
}

export const BUILTIN_ITEMS: readonly CatalogueEntry[] = [
  { id: 'home', name: 'Меню', hint: 'Кнопка с быстрыми действиями' },
  { id: 'window', name: 'Активное окно', hint: 'Значок и заголовок окна в фокусе' },
  { id: 'media', name: 'Музыка', hint: 'Что играет, пауза и переключение' },
  { id: 'peripherals', name: 'Мышь и гарнитура', hint: 'Заряд беспроводных устройств' },
  { id: 'clock', name: 'Часы', hint: 'Время и дата, по клику — календарь' },
  { id: 'vpn', name: 'VPN', hint: 'Подключён ли VPN' },
  { id: 'traffic', name: 'Сеть', hint: 'Скорость загрузки и отдачи' },
  { id: 'claude', name: 'Claude', hint: 'Использование лимитов' },
  { id: 'codex', name: 'Codex', hint: 'Лимиты плана Codex' },
  { id: 'opencode', name: 'OpenCode', hint: 'Расход токенов и денег' },
  { id: 'cpu', name: 'Процессор', hint: 'Загрузка CPU' },
  { id: 'memory', name: 'Память', hint: 'Занятая оперативная память' },
  { id: 'volume', name: 'Громкость', hint: 'Уровень звука, колесо меняет' },
];

export const DEFAULT_BAR_ITEMS: Readonly<BarItems> = Object.freeze({
  left: ['home', 'window', 'media', 'peripherals'],
  center: ['clock'],
  right: ['vpn', 'traffic', 'claude', 'cpu', 'memory', 'volume'],
});

/** Built-in items, then one entry per custom item in list order. */
export function itemCatalogue(custom: readonly Record<string, unknown>[]): CatalogueEntry[] {
  const own = custom
    .filter((c) => typeof c.id === 'string')
    .map((c) => ({
      id: `custom:${c.id as string}`,
      name: typeof c.name === 'string' && c.name !== '' ? c.name : 'Свой элемент',
      hint: 'Свой элемент',
    }));
  return [...BUILTIN_ITEMS, ...own];
}

/**
 * The three lists a bar shows: the default arrangement for null, else every known id in
 * its first place only (scanning left, center, right); unknown ids and repeats disappear.
 */
export function normaliseBarItems(stored: unknown, custom: readonly Record<string, unknown>[] = []): BarItems {
  if (stored === null || stored === undefined) {
    return {
      left: [...DEFAULT_BAR_ITEMS.left],
      center: [...DEFAULT_BAR_ITEMS.center],
      right: [...DEFAULT_BAR_ITEMS.right],
    };
  }
  const known = new Set(itemCatalogue(custom).map((e) => e.id));
  const taken = new Set<string>();
  const src = isObject(stored) ? stored : {};
  const pick = (list: unknown): string[] => {
    if (!Array.isArray(list)) return [];
    const out: string[] = [];
    for (const id of list) {
      if (typeof id !== 'string' || !known.has(id) || taken.has(id)) continue;
      taken.add(id);
      out.push(id);
    }
    return out;
  };
  const left = pick(src.left);
  const center = pick(src.center);
  const right = pick(src.right);
  return { left, center, right };
}
