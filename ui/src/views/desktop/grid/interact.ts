// The icon grid's interaction rules, apart from the component that wires them to the page:
// what is selected, which menu entries a tile offers, where menus and folder popups go,
// the folder operations, and where a dragged tile would land and what its drop does.
// Every layout function returns a new layout and leaves its argument alone.
import { cellKey, type GridEntry, type GridGeometry } from './geometry';
import type { DeskFolder, MonitorLayout } from '../../../lib/payloads';

export const BIN = '::{645FF040-5081-101B-9F08-00AA002F954E}';

/** Shell objects (the Recycle Bin, ...) are never deleted, revealed or shown properties of. */
export const isShellObject = (id: string): boolean => id.startsWith('::');

export interface Selection {
  primary: string | null;
  extra: string[];
}

/** [primary, then extra] without repeats when primary is a shown item, else extra alone. */
export function selectionIds(sel: Selection, shownItems: ReadonlySet<string>): string[] {
  const list = sel.primary !== null && shownItems.has(sel.primary) ? [sel.primary, ...sel.extra] : sel.extra;
  return [...new Set(list)];
}

/** The tiles a drag or a menu acts on: the whole selection when it holds the tile and more, else the tile. */
export function groupOf(id: string, selection: readonly string[]): string[] {
  return selection.length > 1 && selection.includes(id) ? [...selection] : [id];
}

/** Ctrl+click: the item goes in or out; the last of the list is primary, the rest extra. */
export function ctrlToggle(sel: Selection, id: string, shownItems: ReadonlySet<string>): Selection {
  const list = selectionIds(sel, shownItems).filter((x) => shownItems.has(x));
  const at = list.indexOf(id);
  if (at >= 0) list.splice(at, 1);
  else list.push(id);
  return { primary: list.at(-1) ?? null, extra: list.slice(0, -1) };
}

/** What the name editor selects at first: the name without a known ending, else everything. */
export function nameSelection(text: string, id: string): [number, number] {
  const dot = text.lastIndexOf('.');
  if (dot > 0) {
    const ext = text.slice(dot).toLowerCase();
    if (ext.length >= 2 && ext.length <= 6 && id.toLowerCase().endsWith(ext)) return [0, dot];
  }
  return [0, text.length];
}

export type MenuAction =
  | 'open'
  | 'group'
  | 'deselect'
  | 'delete'
  | 'empty-bin'
  | 'reveal'
  | 'rename'
  | 'properties'
  | 'shell'
  | 'unfolder'
  | 'folder-open'
  | 'folder-rename'
  | 'folder-style'
  | 'folder-sort'
  | 'ungroup';

export type MenuEntry =
  | { kind: 'head'; text: string }
  | { kind: 'sep' }
  | { kind: 'cmd'; text: string; action: MenuAction; hint?: string; title?: string; disabled?: boolean };

const DEL_TIP = 'Shift+Del — удалить без Корзины';

/**
 * The program's menu of a tile. `group` is the tile's group, `inFolder` whether the menu was
 * opened inside a folder popup, `binItems` the Recycle Bin's item count.
 */
export function menuEntries(
  entry: GridEntry,
  group: readonly string[],
  inFolder: boolean,
  binItems: number,
): MenuEntry[] {
  const sep: MenuEntry = { kind: 'sep' };
  if (entry.kind === 'folder')
    return [
      { kind: 'cmd', text: 'Открыть', action: 'folder-open' },
      { kind: 'cmd', text: 'Переименовать', action: 'folder-rename' },
      { kind: 'cmd', text: 'Оформление…', action: 'folder-style' },
      { kind: 'cmd', text: 'Сортировать по имени', action: 'folder-sort' },
      sep,
      { kind: 'cmd', text: 'Разгруппировать', action: 'ungroup' },
    ];
  if (group.length > 1)
    return [
      { kind: 'head', text: `Выбрано: ${group.length}` },
      { kind: 'cmd', text: 'Сгруппировать в папку', action: 'group' },
      { kind: 'cmd', text: 'Снять выделение', action: 'deselect', hint: 'Esc' },
      sep,
      { kind: 'cmd', text: `Удалить (${group.length}) `, action: 'delete', hint: 'Del', title: DEL_TIP },
    ];
  const id = entry.id;
  const shell = isShellObject(id);
  const list: MenuEntry[] = [{ kind: 'cmd', text: 'Открыть', action: 'open' }];
  if (id === BIN) {
    list.push(
      sep,
      binItems > 0
        ? { kind: 'cmd', text: `Очистить корзину (${binItems})`, action: 'empty-bin' }
        : { kind: 'cmd', text: 'Корзина пуста', action: 'empty-bin', disabled: true },
    );
  }
  if (!shell) list.push({ kind: 'cmd', text: 'Показать в проводнике', action: 'reveal' });
  list.push(sep, { kind: 'cmd', text: 'Переименовать', action: 'rename', hint: 'F2' });
  if (!shell) list.push({ kind: 'cmd', text: 'Удалить', action: 'delete', hint: 'Del', title: DEL_TIP });
  list.push(sep);
  if (!shell) list.push({ kind: 'cmd', text: 'Свойства', action: 'properties' });
  list.push({ kind: 'cmd', text: 'Показать дополнительные параметры', action: 'shell', hint: 'Shift' });
  if (inFolder) list.push(sep, { kind: 'cmd', text: 'Убрать из папки', action: 'unfolder' });
  return list;
}

export interface Size {
  width: number;
  height: number;
}

/** A menu's top-left: at the point, moved in so it stays 8 px inside the window. */
export function menuPlace(x: number, y: number, menu: Size, win: Size): [number, number] {
  return [Math.min(x, win.width - menu.width - 8), Math.min(y, win.height - menu.height - 8)];
}

export interface PopupBox {
  cols: number;
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The folder popup beside its cell: right of it, else left; kept 8 px inside the window. */
export function popupBox(n: number, cell: { left: number; top: number }, sw: number, sh: number, win: Size): PopupBox {
  const cols = Math.min(4, Math.max(3, Math.ceil(Math.sqrt(n))));
  const width = cols * sw + 28;
  const height = Math.ceil(n / cols) * sh + 64;
  let x = cell.left + sw + 10;
  if (x + width > win.width - 8) x = cell.left - width - 10;
  return {
    cols,
    width,
    height,
    left: Math.max(8, x),
    top: Math.max(8, Math.min(cell.top, win.height - height - 8)),
  };
}

const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' });

/** Folder members by their shown names; ids not shown go last, in their order. */
export function sortByName(ids: readonly string[], names: ReadonlyMap<string, string>): string[] {
  const key = (id: string) => names.get(id) ?? '\uFFFF';
  return [...ids].sort((a, b) => collator.compare(key(a), key(b)));
}

/** Folder ids in use: a new folder's id must be none of them. */
export function folderIds(layouts: Iterable<MonitorLayout>): Set<string> {
  const ids = new Set<string>();
  for (const l of layouts) for (const f of l.folders) if (typeof f.id === 'string') ids.add(f.id);
  return ids;
}

/** "f" and the time in milliseconds, moved on past any id already taken. */
export function newFolderId(now: number, taken: ReadonlySet<string>): string {
  let n = Math.max(0, Math.floor(now));
  while (taken.has(`f${n}`)) n++;
  return `f${n}`;
}

const members = (f: DeskFolder): string[] => (Array.isArray(f.items) ? f.items : []);

/** Takes ids out of every folder and out of the cells. */
export function removeEverywhere(layout: MonitorLayout, ids: readonly string[]): MonitorLayout {
  const drop = new Set(ids);
  const cells = Object.fromEntries(Object.entries(layout.cells).filter(([id]) => !drop.has(id)));
  const folders = layout.folders.map((f) => ({ ...f, items: members(f).filter((id) => !drop.has(id)) }));
  return { cells, folders };
}

function removeFromFolderItems(layout: MonitorLayout, folderId: string | null, id: string): MonitorLayout {
  if (folderId === null) return layout;
  return {
    cells: layout.cells,
    folders: layout.folders.map((f) => (f.id === folderId ? { ...f, items: members(f).filter((x) => x !== id) } : f)),
  };
}

function withoutCells(layout: MonitorLayout, ids: readonly string[]): MonitorLayout {
  const drop = new Set(ids);
  return {
    cells: Object.fromEntries(Object.entries(layout.cells).filter(([id]) => !drop.has(id))),
    folders: layout.folders,
  };
}

/** Folders of at most one member go; a single member takes the folder's cell. */
export function dissolveSmall(layout: MonitorLayout): { layout: MonitorLayout; dissolved: string[] } {
  const cells = { ...layout.cells };
  const folders: DeskFolder[] = [];
  const dissolved: string[] = [];
  for (const f of layout.folders) {
    const list = members(f);
    if (list.length > 1) {
      folders.push(f);
      continue;
    }
    dissolved.push(f.id);
    if (list.length === 1) cells[list[0]] = [f.c, f.r];
  }
  return { layout: { cells, folders }, dissolved };
}

/** Groups ids into a new folder at the anchor's cell (0, 0 without one). */
export function groupIntoFolder(
  layout: MonitorLayout,
  ids: readonly string[],
  anchor: [number, number] | null,
  folderId: string,
): MonitorLayout {
  const base = removeEverywhere(layout, ids);
  const [c, r] = anchor ?? [0, 0];
  base.folders.push({ id: folderId, name: 'Папка', items: [...ids], c, r });
  return dissolveSmall(base).layout;
}

const occupiedBy = (entries: readonly GridEntry[], skip?: (e: GridEntry) => boolean): Set<string> =>
  new Set(entries.filter((e) => !skip?.(e)).map((e) => cellKey(e.c, e.r)));

/** The folder's members back on the grid: the first on its cell, the others nearest to it. */
export function ungroup(
  layout: MonitorLayout,
  folderId: string,
  entries: readonly GridEntry[],
  geo: GridGeometry,
): MonitorLayout {
  const folder = layout.folders.find((f) => f.id === folderId);
  if (!folder) return layout;
  const occupied = occupiedBy(entries, (e) => e.kind === 'folder' && e.id === folderId);
  const cells = { ...layout.cells };
  for (const id of members(folder)) {
    let cell: [number, number] = [folder.c, folder.r];
    if (occupied.has(cellKey(...cell))) cell = geo.nearestFree(folder.c, folder.r, occupied);
    occupied.add(cellKey(...cell));
    cells[id] = cell;
  }
  return { cells, folders: layout.folders.filter((f) => f !== folder) };
}

/** "Убрать из папки": the item goes to the free cell nearest its folder. */
export function removeFromFolder(
  layout: MonitorLayout,
  folderId: string,
  id: string,
  entries: readonly GridEntry[],
  geo: GridGeometry,
): MonitorLayout {
  const folder = layout.folders.find((f) => f.id === folderId);
  if (!folder) return layout;
  const next = removeFromFolderItems(layout, folderId, id);
  const cell = geo.nearestFree(folder.c, folder.r, occupiedBy(entries));
  return dissolveSmall({ cells: { ...next.cells, [id]: cell }, folders: next.folders }).layout;
}

export function sortFolder(layout: MonitorLayout, folderId: string, names: ReadonlyMap<string, string>): MonitorLayout {
  return {
    cells: layout.cells,
    folders: layout.folders.map((f) => (f.id === folderId ? { ...f, items: sortByName(members(f), names) } : f)),
  };
}

export interface DropTarget {
  kind: 'cell' | 'merge' | 'add' | 'bin';
  c: number;
  r: number;
  id?: string;
}

/** Drawn entries by their cell; the later of two on one cell wins, as it is drawn on top. */
export function entriesByCell(entries: readonly GridEntry[]): Map<string, GridEntry> {
  const map = new Map<string, GridEntry>();
  for (const e of entries) map.set(cellKey(e.c, e.r), e);
  return map;
}

/** Where a dragged tile would land at a window point, or null where it cannot. */
export function dropTargetAt(
  geo: GridGeometry,
  byCell: ReadonlyMap<string, GridEntry>,
  dragged: { kind: string; id: string },
  x: number,
  y: number,
): DropTarget | null {
  const [c, r] = geo.cellAt(x, y);
  const there = byCell.get(cellKey(c, r));
  if (!there || there.id === dragged.id) return { kind: 'cell', c, r };
  if (dragged.kind !== 'item') return null;
  if (there.id === BIN) return isShellObject(dragged.id) ? null : { kind: 'bin', c, r, id: BIN };
  return there.kind === 'item' ? { kind: 'merge', c, r, id: there.id } : { kind: 'add', c, r, id: there.id };
}

/** What a drop asks of the grid besides a new layout. */
export interface DropOutcome {
  /** the new working layout, or null when nothing moved */
  layout: MonitorLayout | null;
  /** ids to delete to the Recycle Bin */
  remove?: string[];
  /** a new primary tile */
  primary?: string;
  clearExtra: boolean;
}

export interface DropScene {
  layout: MonitorLayout;
  geo: GridGeometry;
  entries: readonly GridEntry[];
  selection: readonly string[];
  newId: () => string;
}

function appendOnce(layout: MonitorLayout, folderId: string, ids: readonly string[]): MonitorLayout {
  return {
    cells: layout.cells,
    folders: layout.folders.map((f) => {
      if (f.id !== folderId) return f;
      const list = members(f);
      return { ...f, items: [...list, ...ids.filter((id, i) => !list.includes(id) && ids.indexOf(id) === i)] };
    }),
  };
}

function groupMove(scene: DropScene, dragged: GridEntry, ids: string[], target: DropTarget): DropOutcome | null {
  const { geo, entries } = scene;
  const anchor = entries.find((e) => e.id === dragged.id);
  if (!anchor) return null;
  if (target.kind === 'cell') {
    const dc = target.c - anchor.c;
    const dr = target.r - anchor.r;
    const group = new Set(ids);
    const occupied = occupiedBy(entries, (e) => group.has(e.id));
    let layout = scene.layout;
    const order = [dragged.id, ...ids.filter((id) => id !== dragged.id)];
    for (const id of order) {
      const e = entries.find((x) => x.id === id);
      if (!e) continue;
      let cell = geo.clamp(e.c + dc, e.r + dr);
      if (occupied.has(cellKey(...cell))) cell = geo.nearestFree(cell[0], cell[1], occupied);
      occupied.add(cellKey(...cell));
      layout = removeEverywhere(layout, [id]);
      layout.cells[id] = cell;
    }
    return { layout, clearExtra: false };
  }
  if (target.kind === 'add') {
    if (!scene.layout.folders.some((f) => f.id === target.id)) return null;
    return { layout: appendOnce(removeEverywhere(scene.layout, ids), target.id!, ids), clearExtra: true };
  }
  if (target.kind === 'merge') {
    const into = target.id!;
    const layout = removeEverywhere(scene.layout, [...ids, into]);
    const id = scene.newId();
    layout.folders.push({
      id,
      name: 'Папка',
      items: [into, ...ids.filter((x) => x !== into)],
      c: target.c,
      r: target.r,
    });
    return { layout, primary: id, clearExtra: true };
  }
  return null;
}

/** A drop inside the window: the dragged tile (and its group) onto a target. */
export function localDrop(
  scene: DropScene,
  dragged: GridEntry,
  fromFolder: string | null,
  target: DropTarget,
): DropOutcome {
  const ids = dragged.kind === 'item' ? groupOf(dragged.id, scene.selection) : [dragged.id];
  const clearExtra = !ids.includes(dragged.id) || ids.length < 2;
  if (target.kind === 'bin') {
    if (dragged.kind !== 'item') return { layout: null, clearExtra };
    return { layout: null, remove: ids.filter((id) => !isShellObject(id)), clearExtra: true };
  }
  const finish = (o: DropOutcome): DropOutcome => ({
    ...o,
    layout: o.layout && dissolveSmall(o.layout).layout,
    clearExtra: o.clearExtra || clearExtra,
  });
  if (ids.length > 1 && fromFolder === null) {
    const moved = groupMove(scene, dragged, ids, target);
    if (moved) return finish(moved);
  }
  const id = dragged.id;
  let layout = scene.layout;
  if (target.kind === 'cell') {
    if (dragged.kind === 'folder') {
      layout = {
        cells: layout.cells,
        folders: layout.folders.map((f) => (f.id === id ? { ...f, c: target.c, r: target.r } : f)),
      };
    } else {
      layout = removeFromFolderItems(layout, fromFolder, id);
      layout = { cells: { ...layout.cells, [id]: [target.c, target.r] }, folders: layout.folders };
    }
    return finish({ layout, clearExtra });
  }
  if (target.kind === 'merge') {
    layout = withoutCells(removeFromFolderItems(layout, fromFolder, id), [id, target.id!]);
    const folderId = scene.newId();
    layout = {
      cells: layout.cells,
      folders: [...layout.folders, { id: folderId, name: 'Папка', items: [target.id!, id], c: target.c, r: target.r }],
    };
    return finish({ layout, primary: folderId, clearExtra });
  }
  // "add"
  layout = withoutCells(removeFromFolderItems(layout, fromFolder, id), [id]);
  return finish({ layout: appendOnce(layout, target.id!, [id]), clearExtra });
}

/** The open folder's preview order while one of its members is dragged inside the popup. */
export function reorderAt(
  grid: { left: number; top: number; width: number },
  sw: number,
  sh: number,
  base: readonly string[],
  dragged: string,
  x: number,
  y: number,
): string[] {
  const cols = Math.max(1, Math.round(grid.width / sw));
  const list = base.filter((id) => id !== dragged);
  const c = Math.min(cols - 1, Math.max(0, Math.floor((x - grid.left) / sw)));
  const r = Math.max(0, Math.floor((y - grid.top) / sh));
  const index = Math.min(list.length, r * cols + c);
  list.splice(index, 0, dragged);
  return list;
}

/** Where a tile handed over from another window lands; a "bin" target means delete it. */
export function handoffTarget(
  geo: GridGeometry,
  entries: readonly GridEntry[],
  dragged: { kind: string; id: string },
  x: number,
  y: number,
): DropTarget {
  const target = dropTargetAt(geo, entriesByCell(entries), dragged, x, y);
  if (target && target.kind === 'bin') return target;
  if (!target || (dragged.kind === 'folder' && target.kind !== 'cell')) {
    const [c, r] = geo.cellAt(x, y);
    const [fc, fr] = geo.nearestFree(c, r, occupiedBy(entries));
    return { kind: 'cell', c: fc, r: fr };
  }
  return target;
}

/** A window point in CSS pixels as physical screen pixels. */
export function toScreen(surface: { work: number[]; scale: number }, x: number, y: number): [number, number] {
  return [Math.round(surface.work[0] + x * surface.scale), Math.round(surface.work[1] + y * surface.scale)];
}

/** A physical screen point as window CSS pixels. */
export function fromScreen(surface: { work: number[]; scale: number }, x: number, y: number): [number, number] {
  return [(x - surface.work[0]) / surface.scale, (y - surface.work[1]) / surface.scale];
}

/** Presses become drags once the pointer is this far (CSS pixels) from where it went down. */
export const DRAG_DISTANCE = 6;
export const isDrag = (dx: number, dy: number): boolean => Math.hypot(dx, dy) >= DRAG_DISTANCE;
