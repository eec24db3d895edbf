import { describe, expect, it } from 'vitest';
import { folderLook, isPhoto, tintColor, withKeys } from './look';

describe('folderLook', () => {
  it.each([
    [
      'built-in defaults',
      undefined,
      undefined,
      { preview: 'pocket', tint: 'sky', label: 'shadow', count: false, face: undefined, faceBg: 'soft' },
    ],
    [
      'common look with stack: stack with the count badge',
      undefined,
      { preview: 'stack' },
      { preview: 'stack', count: true },
    ],
    [
      'own style over the common look',
      { tint: 'rose', preview: 'grid' },
      { tint: 'mint', preview: 'tile', label: 'plate' },
      { preview: 'grid', tint: 'rose', label: 'plate', count: false },
    ],
    [
      'a face turns the badge on by default',
      { face: { kind: 'glyph', value: 'x' } },
      {},
      { count: true, face: { kind: 'glyph', value: 'x' } },
    ],
    ['a face with count false: no badge', { face: { kind: 'glyph', value: 'x' }, count: false }, {}, { count: false }],
    [
      'a face in the common look is ignored',
      undefined,
      { face: { kind: 'glyph', value: 'x' } },
      { face: undefined, count: false },
    ],
    ['common count applies', undefined, { count: true }, { count: true }],
  ])('%s', (_n, style, common, want) => {
    expect(folderLook(style as never, common)).toMatchObject(want);
  });
});

describe('helpers', () => {
  it.each([
    ['sky', 'var(--tint-sky)'],
    ['#a1b2c3', '#a1b2c3'],
  ])('tint %s', (t, want) => expect(tintColor(t)).toBe(want));

  it.each([
    [{ kind: 'image', value: 'C:\\p\\cat.JPG' }, true],
    [{ kind: 'image', value: '/home/u/Desktop/app.desktop' }, false],
    [{ kind: 'glyph', value: 'a.png' }, false],
    [undefined, false],
  ])('photo %j: %s', (face, want) => expect(isPhoto(face)).toBe(want));

  it('keys set to nothing are removed', () => {
    expect(withKeys({ tint: 'sky', count: true }, { count: undefined, preview: 'grid' })).toEqual({
      tint: 'sky',
      preview: 'grid',
    });
    expect(withKeys(undefined, { tint: 'rose' })).toEqual({ tint: 'rose' });
  });
});
