import { describe, expect, it } from 'vitest';
import { GridGeometry, cellKey, layoutEntries, normaliseLayout, ownedItems, reconcileLayout } from './geometry';
import type { DeskItem, DeskSurface, MonitorLayout } from '../../../lib/payloads';

const surface = (over: Partial<DeskSurface> = {}): DeskSurface => ({
  key: '0,0',
  monitor: [0, 0, 1920, 1080],
  work: [0, 0, 1920, 1040],
  scale: 1,
  ...over,
});

const item = (id: string, x = 0, y = 0, mon = '0,0'): DeskItem => ({ id, name: id, x, y, mon });

/** A small grid (4 columns x 3 rows of 100 px cells, offsets 0) for placement cases. */
const small = () => GridGeometry.from(surface({ work: [0, 0, 400, 300] }), [100, 100], [item('a', 0, 0)]);

describe('geometry from Explorer spacing', () => {
  it.each([
    ['no items: offsets 14 and 2', [], 76, 100, [14, 2]],
    ['most frequent remainder', [item('a', 10, 5), item('b', 86, 105), item('c', 12, 5)], 76, 100, [10, 5]],
    [
      'tie: first seen wins',
      [item('a', 10, 7), item('b', 86, 7), item('c', 12, 7), item('d', 88, 7)],
      76,
      100,
      [10, 7],
    ],
    [
      'tie: first seen wins (reversed)',
      [item('a', 12, 7), item('b', 10, 7), item('c', 86, 7), item('d', 88, 7)],
      76,
      100,
      [12, 7],
    ],
    ['left of the work area: non-negative remainder', [item('a', -6, -98)], 76, 100, [70, 2]],
    ['items of another monitor do not count', [item('a', 30, 30, '1920,0')], 76, 100, [14, 2]],
  ])('%s', (_name, items, w, h, [ox, oy]) => {
    const g = GridGeometry.from(surface(), [w, h], items as DeskItem[]);
    expect([g.ox, g.oy]).toEqual([ox, oy]);
    expect(g.cols).toBe(Math.floor((1920 - ox) / w));
    expect(g.rows).toBe(Math.floor((1040 - oy) / h));
  });

  it('offsets are measured from the work area and divided by the scale', () => {
    const s = surface({ key: '0,0', work: [100, 40, 2020, 1080], scale: 1.5 });
    const g = GridGeometry.from(s, [114, 150], [item('a', 100 + 228 + 21, 40 + 150 + 3)]);
    expect([g.sw, g.sh, g.ox, g.oy]).toEqual([76, 100, 14, 2]);
    expect([g.cols, g.rows]).toEqual([Math.floor((1920 - 21) / 114), Math.floor((1040 - 3) / 150)]);
  });

  it('a work area narrower or lower than one cell still has one column and one row', () => {
    const g = GridGeometry.from(surface({ work: [0, 0, 50, 60] }), [76, 100], []);
    expect([g.cols, g.rows]).toEqual([1, 1]);
  });

  it('maps items, points and cells', () => {
    const s = surface({ work: [0, 40, 1920, 1080], scale: 2 });
    const g = GridGeometry.from(s, [152, 200], []);
    // ox = 7, oy = 1, sw = 76, sh = 100
    expect(g.pos(2, 3)).toEqual([7 + 152, 1 + 300]);
    expect(g.cellAt(7 + 75.9, 1 + 100)).toEqual([0, 1]);
    expect(g.cellAt(-50, -50)).toEqual([0, 0]);
    expect(g.cellAt(1e6, 1e6)).toEqual([g.cols - 1, g.rows - 1]);
    // Explorer's physical position, relative to the work area, rounded to the nearest cell.
    expect(g.cellOfItem(item('a', 14 + 152 * 3 + 70, 40 + 2 + 200 * 2 + 90))).toEqual([3, 2]);
    expect(g.cellOfItem(item('a', 14 + 152 * 3 + 80, 40 + 2 + 200 * 2 + 110))).toEqual([4, 3]);
    expect(g.cellOfItem(item('a', 1e6, -1e6))).toEqual([g.cols - 1, 0]);
  });
});

describe('nearest free cell', () => {
  const occ = (...cells: [number, number][]) => new Set(cells.map(([c, r]) => cellKey(c, r)));
  it.each([
    ['free cell itself', [1, 1], occ(), [1, 1]],
    ['above before below before beside', [1, 1], occ([1, 1]), [1, 0]],
    ['below when above is taken', [1, 1], occ([1, 1], [1, 0]), [1, 2]],
    ['beside (lowest column) when above and below are taken', [1, 1], occ([1, 1], [1, 0], [1, 2]), [0, 1]],
    ['two rows away loses to one column away', [1, 0], occ([1, 0], [1, 1]), [0, 0]],
  ])('%s', (_n, [c, r], occupied, want) => {
    expect(small().nearestFree(c as number, r as number, occupied as Set<string>)).toEqual(want);
  });

  it('every cell occupied: the asked cell itself', () => {
    const g = small();
    const all = new Set<string>();
    for (let c = 0; c < g.cols; c++) for (let r = 0; r < g.rows; r++) all.add(cellKey(c, r));
    expect(g.nearestFree(2, 1, all)).toEqual([2, 1]);
  });
});

describe('reconcileLayout', () => {
  const at = (id: string, c: number, r: number) => item(id, c * 100, r * 100);
  const folder = (id: string, items: string[], c: number, r: number) => ({ id, name: 'Папка', items, c, r });

  it.each<[string, MonitorLayout, DeskItem[], MonitorLayout]>([
    [
      'stored cells that clamp onto one cell: the first keeps it, the second goes above',
      { cells: { a: [9, 1], b: [7, 1] }, folders: [] },
      [at('a', 0, 0), at('b', 0, 0)],
      { cells: { a: [3, 1], b: [3, 0] }, folders: [] },
    ],
    [
      'then below when above is taken',
      { cells: { top: [3, 0], a: [9, 1], b: [7, 1] }, folders: [] },
      [at('top', 0, 0), at('a', 0, 0), at('b', 0, 0)],
      { cells: { top: [3, 0], a: [3, 1], b: [3, 2] }, folders: [] },
    ],
    [
      'new items by x then y, each at its Explorer cell or the nearest free one',
      { cells: {}, folders: [] },
      [at('z', 1, 1), item('y', 110, 90), at('x', 1, 0)],
      { cells: { x: [1, 0], z: [1, 1], y: [1, 2] }, folders: [] },
    ],
    [
      'an item that had a place keeps it against a newcomer',
      { cells: { old: [2, 2] }, folders: [] },
      [at('new', 2, 2), at('old', 0, 0)],
      { cells: { old: [2, 2], new: [2, 1] }, folders: [] },
    ],
    [
      'a folder keeps its cell against a stored cell; members lose their own cells',
      { cells: { a: [1, 1], m: [3, 2] }, folders: [folder('f1', ['m', 'n'], 1, 1)] },
      [at('a', 0, 0), at('m', 0, 0)],
      { cells: { a: [1, 0] }, folders: [folder('f1', ['m', 'n'], 1, 1)] },
    ],
    [
      'missing items keep their places and occupy nothing',
      { cells: { gone: [0, 0] }, folders: [folder('f0', ['ghost'], 0, 0)] },
      [at('a', 0, 0)],
      { cells: { gone: [0, 0], a: [0, 0] }, folders: [folder('f0', ['ghost'], 0, 0)] },
    ],
    [
      'members of a folder without existing members still get no cell',
      { cells: { ghost: [2, 2] }, folders: [folder('f0', ['ghost'], 0, 0)] },
      [at('ghost', 2, 2)].slice(1),
      { cells: {}, folders: [folder('f0', ['ghost'], 0, 0)] },
    ],
  ])('%s', (_n, layout, items, want) => {
    const got = reconcileLayout(layout, items, small());
    expect(got).toEqual(want);
    // The order of cells is part of the saved text.
    expect(Object.keys(got.cells)).toEqual(Object.keys(want.cells));
  });

  it('with every cell occupied a new item goes onto its Explorer cell', () => {
    const g = GridGeometry.from(surface({ work: [0, 0, 200, 100] }), [100, 100], [item('a', 0, 0)]);
    const got = reconcileLayout(
      { cells: { a: [0, 0], b: [1, 0] }, folders: [] },
      [item('a'), item('b'), item('c', 100, 0)],
      g,
    );
    expect(got.cells.c).toEqual([1, 0]);
  });

  it('a layout already in order comes back equal (nothing to save)', () => {
    const layout: MonitorLayout = { cells: { a: [0, 0], b: [2, 1] }, folders: [folder('f1', ['c', 'd'], 3, 2)] };
    const items = [at('a', 0, 0), at('b', 1, 1), at('c', 0, 0), at('d', 0, 0)];
    expect(JSON.stringify(reconcileLayout(layout, items, small()))).toBe(JSON.stringify(layout));
  });
});

describe('layoutEntries', () => {
  it('folders with existing members first, then cells of existing items', () => {
    const layout: MonitorLayout = {
      cells: { a: [0, 0], gone: [1, 0] },
      folders: [
        { id: 'f1', name: 'A', items: ['gone', 'b', 'c'], c: 2, r: 0 },
        { id: 'f2', name: 'B', items: ['ghost'], c: 3, r: 0 },
      ],
    };
    const entries = layoutEntries(layout, [item('a'), item('b'), item('c')]);
    expect(entries.map((e) => [e.kind, e.id, e.c, e.r])).toEqual([
      ['folder', 'f1', 2, 0],
      ['item', 'a', 0, 0],
    ]);
    expect(entries[0].kind === 'folder' && entries[0].items.map((i) => i.id)).toEqual(['b', 'c']);
  });
});

describe('normaliseLayout', () => {
  it.each([
    [undefined, { cells: {}, folders: [] }],
    [
      { cells: null, folders: {} },
      { cells: {}, folders: [] },
    ],
    [
      { cells: { a: [1, 2] }, folders: [], extra: 1 },
      { cells: { a: [1, 2] }, folders: [] },
    ],
  ])('%j', (entry, want) => expect(normaliseLayout(entry)).toEqual(want));
});

describe('ownership across monitors', () => {
  const empty: MonitorLayout = { cells: {}, folders: [] };
  const doc = (monitors: Record<string, unknown>) => ({ monitors });

  it.each([
    ['held by nobody: its Explorer monitor', doc({}), '0,0', empty, item('a', 0, 0, '0,0'), true],
    ['held by nobody, on the other monitor', doc({}), '1920,0', empty, item('a', 0, 0, '0,0'), false],
    [
      'moved to another monitor: that monitor',
      doc({ '1920,0': { cells: { a: [0, 0] } } }),
      '1920,0',
      { cells: { a: [0, 0] }, folders: [] },
      item('a', 0, 0, '0,0'),
      true,
    ],
    [
      'moved to another monitor: not its Explorer monitor',
      doc({ '1920,0': { cells: { a: [0, 0] } } }),
      '0,0',
      empty,
      item('a', 0, 0, '0,0'),
      false,
    ],
    [
      'held by both: its Explorer monitor',
      doc({ '1920,0': { cells: { a: [0, 0] } }, '0,0': { cells: { a: [1, 1] } } }),
      '0,0',
      { cells: { a: [1, 1] }, folders: [] },
      item('a'),
      true,
    ],
    [
      'held by two others: the first key in the document',
      doc({ '3840,0': { folders: [{ id: 'f', items: ['a'] }] }, '1920,0': { cells: { a: [0, 0] } } }),
      '3840,0',
      { cells: {}, folders: [{ id: 'f', name: '', items: ['a'], c: 0, r: 0 }] },
      item('a'),
      true,
    ],
    [
      'held by two others: the second does not show it',
      doc({ '3840,0': { cells: { a: [0, 0] } }, '1920,0': { cells: { a: [0, 0] } } }),
      '1920,0',
      { cells: { a: [0, 0] }, folders: [] },
      item('a'),
      false,
    ],
    [
      'the working layout stands in for the stored entry',
      doc({ '1920,0': { cells: {} } }),
      '1920,0',
      { cells: { a: [0, 0] }, folders: [] },
      item('a'),
      true,
    ],
  ])('%s', (_n, d, key, working, it1, shown) => {
    expect(ownedItems(d, key, working as MonitorLayout, [it1 as DeskItem]).length === 1).toBe(shown);
  });
});
