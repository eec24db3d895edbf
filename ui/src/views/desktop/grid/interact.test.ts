import { describe, expect, it } from 'vitest';
import { GridGeometry, layoutEntries } from './geometry';
import {
  BIN,
  ctrlToggle,
  dropTargetAt,
  entriesByCell,
  folderIds,
  handoffTarget,
  localDrop,
  menuEntries,
  menuPlace,
  nameSelection,
  newFolderId,
  popupBox,
  removeFromFolder,
  reorderAt,
  selectionIds,
  sortByName,
  ungroup,
  type MenuEntry,
} from './interact';
import type { DeskItem, MonitorLayout } from '../../../lib/payloads';

const surface = { key: '0,0', monitor: [0, 0, 1920, 1080], work: [0, 0, 1920, 1040], scale: 1 } as const;
const geo = GridGeometry.from({ ...surface, monitor: [...surface.monitor], work: [...surface.work] }, [76, 100], []);
const item = (id: string, name = id): DeskItem => ({ id, name, x: 0, y: 0, mon: '0,0' });
// The centre of a cell, in window pixels.
const at = (c: number, r: number): [number, number] => [14 + c * 76 + 38, 2 + r * 100 + 50];

function scene(layout: MonitorLayout, ids: string[], selection: string[] = []) {
  const entries = layoutEntries(
    layout,
    ids.map((id) => item(id)),
  );
  return { layout, geo, entries, selection, newId: () => 'fNEW' };
}

describe('selection', () => {
  const shown = new Set(['a', 'b', 'c', 'd']);
  it('is primary then extra without repeats, or extra alone when primary is no shown item', () => {
    expect(selectionIds({ primary: 'a', extra: ['b', 'a', 'c'] }, shown)).toEqual(['a', 'b', 'c']);
    expect(selectionIds({ primary: 'f1', extra: ['b'] }, shown)).toEqual(['b']);
  });
  it('Ctrl+click toggles, drops ids no longer shown and makes the last primary', () => {
    let sel = { primary: null as string | null, extra: [] as string[] };
    for (const id of ['a', 'b', 'c']) sel = ctrlToggle(sel, id, shown);
    // The selection lists primary first, so the earlier picks come round behind it.
    expect(sel).toEqual({ primary: 'c', extra: ['b', 'a'] });
    expect(ctrlToggle(sel, 'c', shown)).toEqual({ primary: 'a', extra: ['b'] });
    expect(ctrlToggle({ primary: 'gone', extra: ['a'] }, 'b', new Set(['a', 'b']))).toEqual({
      primary: 'b',
      extra: ['a'],
    });
  });
});

describe('the name editor selects', () => {
  it.each([
    ['report.final.docx', '/d/report.final.docx', [0, 12]],
    ['data.backup1', '/d/data.backup1', [0, 12]],
    ['.gitignore', '/d/.gitignore', [0, 10]],
    ['README', '/d/README', [0, 6]],
    // The ending must be the id's own.
    ['notes.txt', '::{some-object}', [0, 9]],
  ])('%s', (text, id, range) => {
    expect(nameSelection(text, id)).toEqual(range);
  });
});

describe('menus', () => {
  const texts = (list: MenuEntry[]) =>
    list.map((e) => (e.kind === 'sep' ? '—' : e.kind === 'head' ? `# ${e.text}` : e.text + (e.disabled ? ' (x)' : '')));
  const one = (id: string) => ({ kind: 'item' as const, id, c: 0, r: 0, item: item(id) });

  it('several items: the count, group, deselect and delete with the Shift hint', () => {
    const list = menuEntries(one('/d/a'), ['/d/a', '/d/b', '/d/c'], false, 0);
    expect(texts(list)).toEqual(['# Выбрано: 3', 'Сгруппировать в папку', 'Снять выделение', '—', 'Удалить (3) ']);
    expect(list.at(-1)).toMatchObject({ hint: 'Del', title: 'Shift+Del — удалить без Корзины' });
  });
  it('a file', () => {
    expect(texts(menuEntries(one('/d/a'), ['/d/a'], true, 0))).toEqual([
      'Открыть',
      'Показать в проводнике',
      '—',
      'Переименовать',
      'Удалить',
      '—',
      'Свойства',
      'Показать дополнительные параметры',
      '—',
      'Убрать из папки',
    ]);
  });
  it.each([
    [4, 'Очистить корзину (4)'],
    [0, 'Корзина пуста (x)'],
  ])('the Recycle Bin with %i items', (n, entry) => {
    expect(texts(menuEntries(one(BIN), [BIN], false, n))).toEqual([
      'Открыть',
      '—',
      entry,
      '—',
      'Переименовать',
      '—',
      'Показать дополнительные параметры',
    ]);
  });
  it('a folder', () => {
    const f = {
      kind: 'folder' as const,
      id: 'f1',
      c: 0,
      r: 0,
      folder: { id: 'f1', name: 'x', items: [], c: 0, r: 0 },
      items: [],
    };
    expect(texts(menuEntries(f, ['f1'], false, 0))).toEqual([
      'Открыть',
      'Переименовать',
      'Оформление…',
      'Сортировать по имени',
      '—',
      'Разгруппировать',
    ]);
  });
  it('stays 8 px inside the window', () => {
    const win = { width: 1000, height: 800 };
    expect(menuPlace(100, 100, { width: 230, height: 200 }, win)).toEqual([100, 100]);
    expect(menuPlace(900, 700, { width: 230, height: 200 }, win)).toEqual([762, 592]);
  });
});

describe('folder popup', () => {
  it.each([
    [10, 4, 3],
    [2, 3, 1],
    [9, 3, 3],
    [17, 4, 5],
  ])('%i members: %i columns, %i rows', (n, cols, rows) => {
    const box = popupBox(n, { left: 14, top: 2 }, 76, 100, { width: 1920, height: 1040 });
    expect(box.cols).toBe(cols);
    expect(box.height).toBe(rows * 100 + 64);
    expect(box.width).toBe(cols * 76 + 28);
    expect(box.left).toBe(14 + 76 + 10);
  });
  it('goes left of a cell near the right edge and up from the bottom', () => {
    const box = popupBox(3, { left: 1800, top: 1000 }, 76, 100, { width: 1920, height: 1040 });
    expect(box.left).toBe(1800 - 256 - 10);
    expect(box.top).toBe(1040 - 164 - 8);
  });
  it('sorts members with numbers by value, case and accents aside, unknown ids last', () => {
    const names = new Map([
      ['a', 'Файл 10'],
      ['b', 'файл 2'],
      ['c', 'Альфа'],
    ]);
    expect(sortByName(['gone', 'a', 'b', 'c'], names)).toEqual(['c', 'b', 'a', 'gone']);
  });
});

describe('folder operations', () => {
  it('ungrouping three: the folder cell, then above, then below', () => {
    const layout: MonitorLayout = { cells: {}, folders: [{ id: 'f', name: 'F', items: ['x', 'y', 'z'], c: 3, r: 3 }] };
    const s = scene(layout, ['x', 'y', 'z']);
    expect(ungroup(layout, 'f', s.entries, geo)).toEqual({
      cells: { x: [3, 3], y: [3, 2], z: [3, 4] },
      folders: [],
    });
  });
  it('"Убрать из папки" of one of two dissolves the folder', () => {
    const layout: MonitorLayout = { cells: {}, folders: [{ id: 'f', name: 'F', items: ['x', 'y'], c: 3, r: 3 }] };
    const s = scene(layout, ['x', 'y']);
    expect(removeFromFolder(layout, 'f', 'x', s.entries, geo)).toEqual({
      cells: { x: [3, 2], y: [3, 3] },
      folders: [],
    });
  });
  it('a new folder id never equals one in use', () => {
    const taken = folderIds([{ cells: {}, folders: [{ id: 'f100', name: '', items: [], c: 0, r: 0 }] }]);
    taken.add('f101');
    expect(newFolderId(100, taken)).toBe('f102');
    expect(newFolderId(5, taken)).toBe('f5');
  });
});

describe('drop targets', () => {
  const layout: MonitorLayout = {
    cells: { a: [0, 0], b: [1, 0], [BIN]: [2, 0] },
    folders: [{ id: 'f', name: 'F', items: ['x', 'y'], c: 3, r: 0 }],
  };
  const s = scene(layout, ['a', 'b', BIN, 'x', 'y']);
  const byCell = entriesByCell(s.entries);
  it.each([
    ['an item over an empty cell', 'item', 'a', at(0, 4), { kind: 'cell', c: 0, r: 4 }],
    ['an item over its own cell', 'item', 'a', at(0, 0), { kind: 'cell', c: 0, r: 0 }],
    ['an item over an item', 'item', 'a', at(1, 0), { kind: 'merge', c: 1, r: 0, id: 'b' }],
    ['an item over a folder', 'item', 'a', at(3, 0), { kind: 'add', c: 3, r: 0, id: 'f' }],
    ['an item over the bin', 'item', 'a', at(2, 0), { kind: 'bin', c: 2, r: 0, id: BIN }],
    ['the bin over an item', 'item', BIN, at(1, 0), { kind: 'merge', c: 1, r: 0, id: 'b' }],
    ['a shell object over the bin', 'item', '::{x}', at(2, 0), null],
    ['a folder over an item', 'folder', 'f', at(1, 0), null],
  ])('%s', (_what, kind, id, [x, y], want) => {
    expect(dropTargetAt(geo, byCell, { kind, id }, x, y)).toEqual(want);
  });
  it('a folder handed to another window lands on the nearest free cell', () => {
    expect(handoffTarget(geo, s.entries, { kind: 'folder', id: 'g' }, ...at(1, 0))).toEqual({
      kind: 'cell',
      c: 1,
      r: 1,
    });
  });
});

describe('local drops', () => {
  it('the Recycle Bin dragged onto an item merges them', () => {
    const layout: MonitorLayout = { cells: { a: [0, 0], [BIN]: [1, 0] }, folders: [] };
    const s = scene(layout, ['a', BIN]);
    const bin = s.entries.find((e) => e.id === BIN)!;
    expect(localDrop(s, bin, null, { kind: 'merge', c: 0, r: 0, id: 'a' })).toEqual({
      layout: { cells: {}, folders: [{ id: 'fNEW', name: 'Папка', items: ['a', BIN], c: 0, r: 0 }] },
      primary: 'fNEW',
      clearExtra: true,
    });
  });
  it('an item dropped on the bin is deleted and nothing moves', () => {
    const layout: MonitorLayout = { cells: { a: [0, 0], b: [2, 0], [BIN]: [1, 0] }, folders: [] };
    const s = scene(layout, ['a', 'b', BIN], ['a', 'b']);
    const a = s.entries.find((e) => e.id === 'a')!;
    expect(localDrop(s, a, null, { kind: 'bin', c: 1, r: 0, id: BIN })).toEqual({
      layout: null,
      remove: ['a', 'b'],
      clearExtra: true,
    });
  });
  it('three selected items dragged two columns all move, over their own old cells', () => {
    const layout: MonitorLayout = { cells: { a: [0, 0], b: [1, 0], c: [2, 0], d: [0, 3] }, folders: [] };
    const s = scene(layout, ['a', 'b', 'c', 'd'], ['a', 'b', 'c']);
    const a = s.entries.find((e) => e.id === 'a')!;
    const out = localDrop(s, a, null, { kind: 'cell', c: 2, r: 0 });
    expect(out.layout!.cells).toEqual({ a: [2, 0], b: [3, 0], c: [4, 0], d: [0, 3] });
    expect(out.clearExtra).toBe(false);
  });
  it('a group dropped on its own member becomes one folder', () => {
    const layout: MonitorLayout = { cells: { a: [0, 0], b: [1, 0], c: [2, 0] }, folders: [] };
    const s = scene(layout, ['a', 'b', 'c'], ['a', 'b', 'c']);
    const a = s.entries.find((e) => e.id === 'a')!;
    const out = localDrop(s, a, null, { kind: 'merge', c: 1, r: 0, id: 'b' });
    expect(out.layout).toEqual({
      cells: {},
      folders: [{ id: 'fNEW', name: 'Папка', items: ['b', 'a', 'c'], c: 1, r: 0 }],
    });
    expect(out).toMatchObject({ primary: 'fNEW', clearExtra: true });
  });
  it('one of two members dragged out of its popup takes the cell, the other the folder cell', () => {
    const layout: MonitorLayout = { cells: {}, folders: [{ id: 'f', name: 'F', items: ['x', 'y'], c: 3, r: 3 }] };
    const s = scene(layout, ['x', 'y']);
    const x = { kind: 'item' as const, id: 'x', c: 3, r: 3, item: item('x') };
    expect(localDrop(s, x, 'f', { kind: 'cell', c: 0, r: 0 }).layout).toEqual({
      cells: { x: [0, 0], y: [3, 3] },
      folders: [],
    });
  });
  it('an item added to a folder leaves its cell and is not listed twice', () => {
    const layout: MonitorLayout = {
      cells: { a: [0, 0] },
      folders: [{ id: 'f', name: 'F', items: ['x', 'a'], c: 1, r: 0 }],
    };
    const s = scene(layout, ['a', 'x']);
    const a = s.entries.find((e) => e.id === 'a')!;
    expect(localDrop(s, a, null, { kind: 'add', c: 1, r: 0, id: 'f' }).layout).toEqual({
      cells: {},
      folders: [{ id: 'f', name: 'F', items: ['x', 'a'], c: 1, r: 0 }],
    });
  });
});

describe('reordering inside the popup', () => {
  it('inserts the dragged member at the cell under the pointer', () => {
    const grid = { left: 100, top: 50, width: 4 * 76 };
    expect(reorderAt(grid, 76, 100, ['a', 'b', 'c', 'd', 'e'], 'a', 100 + 76 * 2 + 5, 60)).toEqual([
      'b',
      'c',
      'a',
      'd',
      'e',
    ]);
    // Past the end: last.
    expect(reorderAt(grid, 76, 100, ['a', 'b', 'c'], 'b', 100 + 76 * 3 + 5, 250)).toEqual(['a', 'c', 'b']);
  });
});
