import { describe, expect, it } from 'vitest';
import { DEFAULT_BAR_ITEMS, itemCatalogue, normaliseBarItems } from './bar-items';

describe('normaliseBarItems', () => {
  const custom = [
    { id: 'abc', name: 'Диск' },
    { id: 'x', name: '' },
  ];
  it.each([
    ['null gives the defaults', null, DEFAULT_BAR_ITEMS],
    ['absent gives the defaults', undefined, DEFAULT_BAR_ITEMS],
    [
      'first place wins across lists',
      { left: ['clock'], center: ['clock'] },
      { left: ['clock'], center: [], right: [] },
    ],
    [
      'repeats and unknown ids disappear',
      { left: ['clock', 'clock'], right: ['clock', 'nope'] },
      { left: ['clock'], center: [], right: [] },
    ],
    [
      'custom items only while they exist',
      { right: ['custom:abc', 'custom:gone', 'volume'] },
      { left: [], center: [], right: ['custom:abc', 'volume'] },
    ],
    [
      'lists that are not lists count as empty',
      { left: 'clock', center: [1, null, 'home'] },
      { left: [], center: ['home'], right: [] },
    ],
  ])('%s', (_name, stored, expected) => {
    expect(normaliseBarItems(stored, custom)).toEqual(expected);
  });

  it('never hands out the shared default lists', () => {
    normaliseBarItems(null).left.push('x');
    expect(DEFAULT_BAR_ITEMS.left).not.toContain('x');
  });
});

it('the catalogue names custom items, or calls them "Свой элемент"', () => {
  const cat = itemCatalogue([
    { id: 'abc', name: 'Диск' },
    { id: 'x', name: '' },
  ]);
  expect(cat.slice(-2)).toEqual([
    { id: 'custom:abc', name: 'Диск', hint: 'Свой элемент' },
    { id: 'custom:x', name: 'Свой элемент', hint: 'Свой элемент' },
  ]);
  expect(cat.slice(0, 13).map((e) => e.id)).toEqual([
    'home',
    'window',
    'media',
    'peripherals',
    'clock',
    'vpn',
    'traffic',
    'claude',
    'codex',
    'opencode',
    'cpu',
    'memory',
    'volume',
  ]);
});
