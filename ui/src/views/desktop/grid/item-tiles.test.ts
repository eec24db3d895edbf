import { beforeEach, describe, expect, it } from 'vitest';
import { ItemTiles, type ItemTile } from './item-tiles';
import { tileRenders } from './renders';

const tile = (id: string, c = 0, r = 0, name = `${id}.txt`): ItemTile => {
  const left = 14 + c * 76;
  const top = 2 + r * 100;
  return { id, name, left, top, style: `left:${left}px;top:${top}px` };
};

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.replaceChildren(root);
  tileRenders.clear();
});

const ids = () => [...root.children].map((el) => el.getAttribute('data-id'));
const byId = (id: string) => root.querySelector<HTMLElement>(`[data-id="${id}"]`)!;

describe('drawing item tiles', () => {
  it('draws each tile at its place with its name as text and a placeholder icon', () => {
    const layer = new ItemTiles(root);
    layer.update([tile('a', 0, 2), tile('b', 1, 0, '<b>x</b> & "y".txt')], () => undefined);
    expect(ids()).toEqual(['a', 'b']);
    const b = byId('b');
    expect([b.style.left, b.style.top]).toEqual(['90px', '2px']);
    expect(b.className).toBe('hit cell');
    expect(b.querySelector('.desk-tile')!.getAttribute('title')).toBe('<b>x</b> & "y".txt');
    expect(b.querySelector('.label')!.textContent).toBe('<b>x</b> & "y".txt');
    expect(b.querySelector('b')).toBeNull();
    const img = b.querySelector('img')!;
    expect(img.classList.contains('ph')).toBe(true);
    expect(img.hasAttribute('src')).toBe(false);
  });

  it('starts a tile with an icon already known, and swaps icons and placeholders later', () => {
    const layer = new ItemTiles(root);
    layer.update([tile('a'), tile('b', 1)], (id) => (id === 'a' ? 'blob:a' : null));
    const img = (id: string) => byId(id).querySelector('img')!;
    expect([img('a').getAttribute('src'), img('a').classList.contains('ph')]).toEqual(['blob:a', false]);
    layer.setIcon('b', 'blob:b');
    expect([img('b').getAttribute('src'), img('b').classList.contains('ph')]).toEqual(['blob:b', false]);
    layer.setIcon('a', null);
    expect([img('a').hasAttribute('src'), img('a').classList.contains('ph')]).toEqual([false, true]);
    // An icon for an item that is not drawn (any more) changes nothing.
    layer.setIcon('gone', 'blob:x');
    expect(ids()).toEqual(['a', 'b']);
  });

  const a = tile('a', 0);
  const b = tile('b', 1);
  const c = tile('c', 2);
  it.each([
    { change: 'one added in the middle', next: [a, tile('n', 5), b, c], order: ['a', 'n', 'b', 'c'], drawn: ['n'] },
    { change: 'one removed', next: [a, c], order: ['a', 'c'], drawn: [] },
    { change: 'one moved to another cell', next: [a, tile('b', 7, 3), c], order: ['a', 'b', 'c'], drawn: ['b'] },
    { change: 'one renamed', next: [a, b, tile('c', 2, 0, 'новое.txt')], order: ['a', 'b', 'c'], drawn: ['c'] },
    { change: 'the order changed', next: [c, a, b], order: ['c', 'a', 'b'], drawn: [] },
    {
      change: 'equal tiles as new objects',
      next: [tile('a', 0), tile('b', 1), tile('c', 2)],
      order: ['a', 'b', 'c'],
      drawn: [],
    },
    { change: 'everything gone', next: [], order: [], drawn: [] },
  ])('$change: the others keep their nodes and only changed tiles draw again', ({ next, order, drawn }) => {
    const layer = new ItemTiles(root);
    layer.update([a, b, c], () => undefined);
    const before = new Map([...root.children].map((el) => [el.getAttribute('data-id'), el]));
    tileRenders.clear();
    layer.update(next, () => undefined);
    expect(ids()).toEqual(order);
    expect([...tileRenders.keys()].sort()).toEqual(drawn);
    for (const el of root.children) {
      const id = el.getAttribute('data-id')!;
      if (!drawn.includes(id) && before.has(id)) expect(el).toBe(before.get(id));
    }
    const moved = next.find((t) => t.id === 'b' && t !== b);
    if (moved) expect(byId('b').style.left).toBe(`${moved.left}px`);
  });
});
