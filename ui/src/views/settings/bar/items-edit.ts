// The arrangement editor's model: four zones (the hidden one is every catalogue item the
// bar does not place), where a dragged chip lands, and the compact zone switch.
import { DEFAULT_BAR_ITEMS, itemCatalogue, normaliseBarItems, type BarItems } from '../../../lib/bar-items';

export type ZoneId = 'left' | 'center' | 'right' | 'hidden';
export type Zones = Record<ZoneId, string[]>;

export const ZONES: readonly { id: ZoneId; label: string }[] = [
  { id: 'left', label: 'Слева' },
  { id: 'center', label: 'По центру' },
  { id: 'right', label: 'Справа' },
  { id: 'hidden', label: 'Скрыто' },
];

export function zonesOf(stored: unknown, custom: readonly Record<string, unknown>[]): Zones {
  const items = normaliseBarItems(stored, custom);
  const placed = new Set([...items.left, ...items.center, ...items.right]);
  const hidden = itemCatalogue(custom)
    .map((e) => e.id)
    .filter((id) => !placed.has(id));
  return { ...items, hidden };
}

const LISTS = ['left', 'center', 'right'] as const;

export function isDefaultArrangement(items: BarItems): boolean {
  return LISTS.every(
    (z) => items[z].length === DEFAULT_BAR_ITEMS[z].length && items[z].every((id, i) => id === DEFAULT_BAR_ITEMS[z][i]),
  );
}

export interface ChipBox {
  id: string;
  top: number;
  bottom: number;
  left: number;
  right: number;
}

/**
 * Where the dragged id goes in a zone: before the first other chip that the pointer is
 * above, or level with and left of its middle; at the end when there is none.
 */
export function insertionIndex(chips: readonly ChipBox[], dragged: string, x: number, y: number): number {
  const others = chips.filter((c) => c.id !== dragged);
  const at = others.findIndex((c) => y < c.top || (y <= c.bottom && x < (c.left + c.right) / 2));
  return at < 0 ? others.length : at;
}

/** The zones with the id moved to `index` of `zone` (an index among the other ids there). */
export function moved(zones: Zones, id: string, zone: ZoneId, index: number): Zones {
  const next = {} as Zones;
  for (const z of ZONES) next[z.id] = zones[z.id].filter((x) => x !== id);
  next[zone].splice(index, 0, id);
  return next;
}

export function sameZones(a: Zones, b: Zones): boolean {
  return ZONES.every((z) => a[z.id].length === b[z.id].length && a[z.id].every((id, i) => id === b[z.id][i]));
}

export function barLists(zones: Zones): BarItems {
  return { left: [...zones.left], center: [...zones.center], right: [...zones.right] };
}

/** The zone that shows an id: the list that holds it, else hidden. */
export function zoneOfId(items: BarItems, id: string): ZoneId {
  return LISTS.find((z) => items[z].includes(id)) ?? 'hidden';
}

/** The three lists with the id moved to the end of `zone`, or off the bar for hidden. */
export function placed(items: BarItems, id: string, zone: ZoneId): BarItems {
  const next: BarItems = {
    left: items.left.filter((x) => x !== id),
    center: items.center.filter((x) => x !== id),
    right: items.right.filter((x) => x !== id),
  };
  if (zone !== 'hidden') next[zone].push(id);
  return next;
}
