// The icon grid's pure maths: cell geometry that lines up with Explorer's own icon spacing,
// which monitor shows an item, and how every item gets a cell.
import { isObject } from '../../../lib/objects';
import type { DeskFolder, DeskItem, DeskLayout, DeskSurface, MonitorLayout } from '../../../lib/payloads';

/** A cell's rectangle in CSS pixels of the window: left, top, width, height. */
export type CellRect = [number, number, number, number];

export type GridEntry =
  | { kind: 'item'; id: string; c: number; r: number; item: DeskItem }
  | { kind: 'folder'; id: string; c: number; r: number; folder: DeskFolder; items: DeskItem[] };

/** A stored monitor entry as the grid uses it: only its cells and folders, both present. */
export function normaliseLayout(entry: unknown): MonitorLayout {
  const e = isObject(entry) ? entry : {};
  const cells = isObject(e.cells) ? (e.cells as MonitorLayout['cells']) : {};
  const folders = Array.isArray(e.folders) ? (e.folders as DeskFolder[]) : [];
  return { cells, folders };
}

/** Non-negative remainder, so items left of or above the work area still count. */
function mod(a: number, n: number): number {
  return ((a % n) + n) % n;
}

/** The most frequent value; on a tie the one seen first wins. */
function mostFrequent(values: number[], fallback: number): number {
  if (values.length === 0) return fallback;
  const counts = new Map<number, number>();
  for (const v of values) counts.set(v, (counts.get(v) ?? 0) + 1);
  const top = Math.max(...counts.values());
  return values.find((v) => counts.get(v) === top)!;
}

export const cellKey = (c: number, r: number): string => `${c},${r}`;

export class GridGeometry {
  private constructor(
    readonly sw: number,
    readonly sh: number,
    readonly ox: number,
    readonly oy: number,
    readonly cols: number,
    readonly rows: number,
    readonly surface: DeskSurface,
  ) {}

  /** Builds the geometry from Explorer's spacing and the items standing on this monitor. */
  static from(surface: DeskSurface, spacing: [number, number], items: DeskItem[]): GridGeometry {
    const [w, h] = spacing;
    const [left, top, right, bottom] = surface.work;
    const mine = items.filter((i) => i.mon === surface.key);
    const ox0 = mostFrequent(
      mine.map((i) => mod(i.x - left, w)),
      14,
    );
    const oy0 = mostFrequent(
      mine.map((i) => mod(i.y - top, h)),
      2,
    );
    const cols = Math.max(1, Math.floor((right - left - ox0) / w));
    const rows = Math.max(1, Math.floor((bottom - top - oy0) / h));
    const s = surface.scale;
    return new GridGeometry(w / s, h / s, ox0 / s, oy0 / s, cols, rows, surface);
  }

  clamp(c: number, r: number): [number, number] {
    return [Math.min(Math.max(c, 0), this.cols - 1), Math.min(Math.max(r, 0), this.rows - 1)];
  }

  /** The cell nearest to where Explorer put the item. */
  cellOfItem(item: DeskItem): [number, number] {
    const [left, top] = this.surface.work;
    const s = this.surface.scale;
    return this.clamp(
      Math.round(((item.x - left) / s - this.ox) / this.sw),
      Math.round(((item.y - top) / s - this.oy) / this.sh),
    );
  }

  /** The cell under a point of the window (CSS pixels). */
  cellAt(x: number, y: number): [number, number] {
    return this.clamp(Math.floor((x - this.ox) / this.sw), Math.floor((y - this.oy) / this.sh));
  }

  /** Top-left of a cell in window CSS pixels. */
  pos(c: number, r: number): [number, number] {
    return [this.ox + c * this.sw, this.oy + r * this.sh];
  }

  /**
   * The free cell closest to (c, r). A column step costs 1.2 row steps, so a displaced
   * item goes above or below before it goes sideways; ties go to the lowest column, then row.
   * With no free cell the answer is (c, r) itself.
   */
  nearestFree(c: number, r: number, occupied: Set<string>): [number, number] {
    let best: [number, number] | null = null;
    let bestCost = Infinity;
    for (let a = 0; a < this.cols; a++) {
      for (let b = 0; b < this.rows; b++) {
        if (occupied.has(cellKey(a, b))) continue;
        const cost = (a - c) ** 2 * 1.2 + (b - r) ** 2;
        if (cost < bestCost) {
          bestCost = cost;
          best = [a, b];
        }
      }
    }
    return best ?? [c, r];
  }
}

/**
 * Gives every shown item a cell. Folders keep theirs first, then items that already had a
 * cell, then newcomers (by x, then y) at their Explorer place or the nearest free cell.
 * Places of items that do not exist now stay as they are, so a returning item gets its place back.
 */
export function reconcileLayout(layout: MonitorLayout, items: DeskItem[], geo: GridGeometry): MonitorLayout {
  const byId = new Map(items.map((i) => [i.id, i]));
  const occupied = new Set<string>();
  const result: MonitorLayout = { cells: {}, folders: [] };

  const place = (c: number, r: number): [number, number] => {
    let cell = geo.clamp(c, r);
    if (occupied.has(cellKey(...cell))) cell = geo.nearestFree(cell[0], cell[1], occupied);
    occupied.add(cellKey(...cell));
    return cell;
  };

  for (const folder of layout.folders) {
    const members = Array.isArray(folder.items) ? folder.items : [];
    if (!members.some((id) => byId.has(id))) {
      result.folders.push(folder);
      continue;
    }
    const [c, r] = place(folder.c, folder.r);
    result.folders.push({ ...folder, c, r });
  }

  const inFolder = new Set<string>();
  for (const folder of result.folders) for (const id of folder.items ?? []) inFolder.add(id);

  for (const [id, cell] of Object.entries(layout.cells)) {
    if (inFolder.has(id)) continue;
    if (!byId.has(id)) {
      result.cells[id] = cell;
      continue;
    }
    result.cells[id] = place(cell[0], cell[1]);
  }

  const newcomers = items
    .filter((i) => !Object.hasOwn(layout.cells, i.id) && !inFolder.has(i.id))
    .sort((a, b) => a.x - b.x || a.y - b.y);
  for (const item of newcomers) {
    const [c, r] = geo.cellOfItem(item);
    result.cells[item.id] = place(c, r);
  }
  return result;
}

/** What the grid draws: folders with at least one existing member, then cells of existing items. */
export function layoutEntries(layout: MonitorLayout, items: DeskItem[]): GridEntry[] {
  const byId = new Map(items.map((i) => [i.id, i]));
  const entries: GridEntry[] = [];
  for (const folder of layout.folders) {
    const members = (folder.items ?? []).flatMap((id) => byId.get(id) ?? []);
    if (members.length > 0)
      entries.push({ kind: 'folder', id: folder.id, c: folder.c, r: folder.r, folder, items: members });
  }
  for (const [id, [c, r]] of Object.entries(layout.cells)) {
    const item = byId.get(id);
    if (item) entries.push({ kind: 'item', id, c, r, item });
  }
  return entries;
}

function layoutIds(layout: MonitorLayout): string[] {
  const ids = Object.keys(layout.cells);
  for (const folder of layout.folders) for (const id of folder.items ?? []) ids.push(id);
  return ids;
}

/**
 * The items this monitor's window shows. An item belongs to its Explorer monitor unless
 * other monitors' layouts hold it and its Explorer monitor's does not; then to the first
 * holder in document order. This monitor's working layout stands in for its stored entry.
 */
export function ownedItems(doc: DeskLayout, key: string, working: MonitorLayout, items: DeskItem[]): DeskItem[] {
  const holders = new Map<string, string[]>();
  const note = (mon: string, layout: MonitorLayout) => {
    for (const id of layoutIds(layout)) {
      const list = holders.get(id) ?? [];
      if (!list.includes(mon)) list.push(mon);
      holders.set(id, list);
    }
  };
  const monitors = isObject(doc.monitors) ? doc.monitors : {};
  let sawOwn = false;
  for (const [mon, entry] of Object.entries(monitors)) {
    if (mon === key) {
      sawOwn = true;
      note(mon, working);
    } else {
      note(mon, normaliseLayout(entry));
    }
  }
  if (!sawOwn) note(key, working);

  return items.filter((item) => {
    const list = holders.get(item.id);
    const owner = !list || list.length === 0 || list.includes(item.mon) ? item.mon : list[0];
    return owner === key;
  });
}

/** Where the style editor goes beside a folder cell: right of it, else left; kept 8 px inside. */
export function editorPosition(
  cell: { left: number; top: number; width: number },
  win: { width: number; height: number },
  height: number,
): { left: number; top: number } {
  const W = 320;
  let x = cell.left + cell.width + 10;
  if (x + W > win.width - 8) x = cell.left - W - 10;
  return { left: Math.max(8, x), top: Math.max(8, Math.min(cell.top, win.height - height - 8)) };
}
