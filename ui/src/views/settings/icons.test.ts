import { describe, expect, it } from 'vitest';
import { commonLook, previewItemIds, styledFolderCount, withLookField, withPreview } from './icons';

describe('previewItemIds', () => {
  it.each([
    [
      'shell items skipped, first four files kept',
      {
        items: [
          { id: '::{645FF040}' },
          { id: '/d/a' },
          { id: '/d/b' },
          { id: '::x' },
          { id: '/d/c' },
          { id: '/d/d' },
          { id: '/d/e' },
        ],
      },
      ['/d/a', '/d/b', '/d/c', '/d/d'],
    ],
    ['only shell items', { items: [{ id: '::{645FF040}' }, { id: '::{20D04FE0}' }] }, []],
    ['fewer than four', { items: [{ id: '/d/a' }] }, ['/d/a']],
    ['entries without a text id', { items: [{ name: 'x' }, null, { id: 5 }, { id: '/d/a' }] }, ['/d/a']],
    ['not a value with items', null, []],
  ])('%s', (_n, value, ids) => {
    expect(previewItemIds(value)).toEqual(ids);
  });
});

describe('styledFolderCount', () => {
  it.each([
    [
      'over all monitors',
      {
        monitors: {
          '0,0': { folders: [{ style: {} }, {}, { style: { tint: 'mint' } }] },
          '1920,0': { folders: [{ style: { preview: 'grid' } }] },
        },
      },
      3,
    ],
    ['a null style is no style', { monitors: { '0,0': { folders: [{ style: null }] } } }, 0],
    ['monitor without folders', { monitors: { '0,0': { cells: [] } } }, 0],
    ['no layout', null, 0],
  ])('%s', (_n, layout, n) => {
    expect(styledFolderCount(layout)).toBe(n);
  });
});

describe('commonLook', () => {
  it.each([
    ['defaults', undefined, { preview: 'pocket', tint: 'sky', label: 'shadow', count: false, faceBg: 'soft' }],
    ['stack counts by default', { preview: 'stack' }, { preview: 'stack', count: true }],
    ['tile counts by default', { preview: 'tile' }, { count: true }],
    ['grid does not', { preview: 'grid' }, { count: false }],
    ['a stored counter wins', { preview: 'tile', count: false }, { count: false }],
  ])('%s', (_n, stored, expected) => {
    expect(commonLook(stored)).toMatchObject(expected);
  });
});

describe('folder look writes', () => {
  it('changes one field of the stored object and keeps the rest', () => {
    expect(withLookField({ preview: 'grid', faceBg: 'none' }, 'tint', 'rose')).toEqual({
      preview: 'grid',
      faceBg: 'none',
      tint: 'rose',
    });
    expect(withLookField(null, 'label', 'plate')).toEqual({ label: 'plate' });
  });
  it('a preview kind chosen after the counter was switched by hand drops the counter', () => {
    const next = withPreview({ preview: 'pocket', count: true, tint: 'sun' }, 'grid');
    expect(next).toEqual({ preview: 'grid', tint: 'sun' });
    expect(commonLook(next).count).toBe(false);
    expect(commonLook(withPreview({ count: false }, 'stack')).count).toBe(true);
  });
});
