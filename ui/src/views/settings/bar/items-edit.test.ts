import { describe, expect, it } from 'vitest';
import { normaliseBarItems } from '../../../lib/bar-items';
import { insertionIndex, isDefaultArrangement, moved, placed, zoneOfId, zonesOf, type ChipBox } from './items-edit';

const custom = [{ id: 'note01', name: 'Заметка' }];

describe('zones of the arrangement', () => {
  it('null: the default arrangement, codex and opencode hidden', () => {
    const z = zonesOf(null, []);
    expect(z.hidden).toEqual(['codex', 'opencode']);
    expect(isDefaultArrangement(z)).toBe(true);
  });
  it('repeats and unknown ids disappear; custom items follow the built-ins in hidden', () => {
    const z = zonesOf({ left: ['clock', 'clock'], right: ['clock', 'nope'] }, custom);
    expect(z).toMatchObject({ left: ['clock'], center: [], right: [] });
    expect(z.hidden.at(-1)).toBe('custom:note01');
    expect(z.hidden).toHaveLength(13);
    expect(isDefaultArrangement(z)).toBe(false);
  });
  it('the default order with one item moved is not the default', () => {
    const items = normaliseBarItems(null);
    expect(isDefaultArrangement({ ...items, right: [...items.right].reverse() })).toBe(false);
  });
});

describe('where a dragged chip lands', () => {
  // Two rows of chips: a, b on the first (y 0..20), c on the second (y 24..44).
  const chips: ChipBox[] = [
    { id: 'a', top: 0, bottom: 20, left: 0, right: 40 },
    { id: 'b', top: 0, bottom: 20, left: 44, right: 84 },
    { id: 'c', top: 24, bottom: 44, left: 0, right: 40 },
  ];
  it.each([
    ['left of a middle', 10, 10, 'x', 0],
    ['right of a middle, left of b middle', 30, 10, 'x', 1],
    ['past the first row goes before the row below', 100, 10, 'x', 2],
    ['on the second row, right of c', 100, 30, 'x', 3],
    ['above everything', 200, -5, 'x', 0],
    ['the dragged chip itself is not counted', 30, 10, 'a', 0],
  ])('%s', (_n, x, y, dragged, index) => {
    expect(insertionIndex(chips, dragged, x, y)).toBe(index);
  });

  it('moves an id between zones, also into an empty one and into hidden', () => {
    const z = zonesOf({ left: ['home', 'clock'], center: [], right: [] }, []);
    const into = moved(z, 'clock', 'center', 0);
    expect(into).toMatchObject({ left: ['home'], center: ['clock'] });
    const away = moved(z, 'home', 'hidden', 0);
    expect(away.left).toEqual(['clock']);
    expect(away.hidden[0]).toBe('home');
  });
});

describe('the compact zone switch', () => {
  const items = { left: ['home'], center: ['clock'], right: ['claude', 'cpu'] };
  it.each([
    ['claude', 'right'],
    ['codex', 'hidden'],
  ])('%s shows as %s', (id, zone) => expect(zoneOfId(items, id)).toBe(zone));
  it.each([
    ['to the end of another zone', 'claude', 'left', { left: ['home', 'claude'], center: ['clock'], right: ['cpu'] }],
    ['off the bar', 'claude', 'hidden', { left: ['home'], center: ['clock'], right: ['cpu'] }],
    [
      'the same zone moves it to its end',
      'claude',
      'right',
      { left: ['home'], center: ['clock'], right: ['cpu', 'claude'] },
    ],
  ])('%s', (_n, id, zone, result) => {
    expect(placed(items, id, zone as never)).toEqual(result);
  });
});
