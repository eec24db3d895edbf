import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { setTransport } from '../../../lib/shell/transport';
import { initSettings } from '../../../lib/settings.svelte';
import { FakeTransport, flush, type Request } from '../../../test/fake-transport';
import IconGrid from './IconGrid.svelte';
import { tileRenders } from './renders';
import type { DeskItem } from '../../../lib/payloads';

const fake = new FakeTransport('desktop-0');
const KEY = '0,0';
const BIN = '::{645FF040-5081-101B-9F08-00AA002F954E}';
const surface = { key: KEY, monitor: [0, 0, 1920, 1080], work: [0, 0, 1920, 1040], scale: 1 };
const SPACING: [number, number] = [76, 100];

// Explorer's position of the cell (c, r) with the default offsets.
const item = (id: string, c: number, r: number, mon = KEY): DeskItem => ({
  id,
  name: `${id}.txt`,
  x: 14 + c * 76,
  y: 2 + r * 100,
  mon,
});

let doc: Record<string, unknown>;
let held: Request[];

beforeAll(async () => {
  setTransport(fake);
  fake.replies.set('hub_get', () => null);
  initSettings();
  await flush();
  let n = 0;
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => `blob:icon-${++n}` }));
});
afterAll(() => vi.unstubAllGlobals());

beforeEach(() => {
  fake.requests.length = 0;
  doc = { monitors: {} };
  held = [];
  fake.replies.set('desk_surface', () => surface);
  fake.replies.set('desk_layout', () => doc);
  fake.replies.set('desk_ready', () => null);
  fake.replies.set('file_icon', () => new ArrayBuffer(4));
  // Saves wait, so a test decides when the native side answers.
  fake.replies.delete('desk_layout_save');
  fake.emit('settings', {});
});

async function start(items: DeskItem[], monitors: Record<string, unknown> = {}) {
  doc = { monitors };
  const onchange = vi.fn();
  const view = render(IconGrid, { onchange });
  await flush();
  fake.emit('desktop-items', { items, spacing: SPACING });
  await settle();
  return { ...view, onchange };
}

/** Lets promise callbacks and the deferred icon requests run. */
async function settle(): Promise<void> {
  await flush();
  await new Promise((r) => setTimeout(r, 0));
  await flush();
}

const saves = () => fake.sent('desk_layout_save');
const answerSaves = async () => {
  for (const r of saves()) r.resolve(null);
  await flush();
};
const cells = (container: HTMLElement) =>
  [...container.querySelectorAll<HTMLElement>('.cell')].map((el) => [el.dataset.id, el.style.left, el.style.top]);

describe('placing and saving', () => {
  it('new items get their Explorer cells, are drawn there and saved once', async () => {
    const { container } = await start([item('/d/b', 1, 0), item('/d/a', 0, 2)]);
    expect(saves().map((r) => r.args)).toEqual([
      { key: KEY, layout: { cells: { '/d/a': [0, 2], '/d/b': [1, 0] }, folders: [] } },
    ]);
    expect(cells(container)).toEqual([
      ['/d/a', '14px', '202px'],
      ['/d/b', '90px', '2px'],
    ]);
    expect(container.querySelector('[data-id="/d/a"] .label')!.textContent).toBe('/d/a.txt');
    expect(container.querySelector('[data-id="/d/a"] img')!.getAttribute('src')).toMatch(/^blob:/);
    expect(fake.sent('file_icon').map((r) => r.args)).toEqual([
      { path: '/d/b', size: 48 },
      { path: '/d/a', size: 48 },
    ]);
  });

  it('a layout already in order sends no save', async () => {
    await start([item('/d/a', 0, 0)], { [KEY]: { cells: { '/d/a': [3, 3] }, folders: [] } });
    expect(saves()).toHaveLength(0);
  });

  it('a published document does not undo a change whose save is still pending', async () => {
    const { container } = await start([item('/d/a', 0, 0)]);
    expect(saves()).toHaveLength(1);
    // The document from before our save arrives while it is on its way.
    fake.emit('desk-layout', { monitors: { [KEY]: { cells: { '/d/a': [5, 5] }, folders: [] } } });
    await flush();
    expect(cells(container)).toEqual([['/d/a', '14px', '2px']]);
    await answerSaves();
    // Once answered, a newer document is taken.
    fake.emit('desk-layout', { monitors: { [KEY]: { cells: { '/d/a': [2, 1] }, folders: [] } } });
    await flush();
    expect(cells(container)).toEqual([['/d/a', `${14 + 152}px`, '102px']]);
  });

  it('a stored document equal to the one before our change is taken again, and our change redone', async () => {
    const stored = { monitors: { [KEY]: { cells: { '/d/a': [0, 0] }, folders: [] } } };
    await start([item('/d/a', 0, 0), item('/d/b', 1, 0)], stored.monitors);
    expect(saves()).toHaveLength(1);
    await answerSaves();
    // Our save did not reach the document: the old one is published once more.
    fake.emit('desk-layout', structuredClone(stored));
    await flush();
    expect(saves().map((r) => r.args.layout)).toEqual([
      { cells: { '/d/a': [0, 0], '/d/b': [1, 0] }, folders: [] },
      { cells: { '/d/a': [0, 0], '/d/b': [1, 0] }, folders: [] },
    ]);
  });

  it('shows only the items this monitor owns', async () => {
    const { container } = await start(
      [item('/d/mine', 0, 0), item('/d/moved', 1, 0), item('/d/other', 0, 0, '1920,0')],
      { '1920,0': { cells: { '/d/moved': [0, 0] } } },
    );
    expect(cells(container).map((c) => c[0])).toEqual(['/d/mine']);
  });

  it('adding one item keeps every drawn tile and adds one', async () => {
    const items = Array.from({ length: 20 }, (_, i) =>
      item(`/d/${String(i).padStart(2, '0')}`, i % 5, Math.floor(i / 5)),
    );
    const { container } = await start(items);
    await answerSaves();
    const before = [...container.querySelectorAll('.cell')];
    const tiles = before[0].parentElement;
    const added: Node[] = [];
    const removed: Node[] = [];
    const watch = new MutationObserver((records) => {
      for (const r of records) {
        if (r.target === tiles) {
          added.push(...r.addedNodes);
          removed.push(...r.removedNodes);
        }
      }
    });
    watch.observe(container, { childList: true, subtree: true });
    fake.emit('desktop-items', { items: [...items, item('/d/new', 9, 9)], spacing: SPACING });
    await flush();
    watch.disconnect();
    const after = [...container.querySelectorAll('.cell')];
    expect(after).toHaveLength(21);
    expect(before.every((el) => after.includes(el))).toBe(true);
    expect(added.filter((n) => n instanceof HTMLElement)).toHaveLength(1);
    expect(removed.filter((n) => n instanceof HTMLElement)).toHaveLength(0);
  });
});

describe('drawing only what changed', () => {
  const items = Array.from({ length: 20 }, (_, i) =>
    item(`/d/${String(i).padStart(2, '0')}`, i % 5, Math.floor(i / 5)),
  );
  const cellsOf = (list: DeskItem[]) =>
    Object.fromEntries(list.map((it) => [it.id, [(it.x - 14) / 76, (it.y - 2) / 100]]));

  it.each([
    {
      change: 'one item added',
      apply: () => fake.emit('desktop-items', { items: [...items, item('/d/new', 9, 9)], spacing: SPACING }),
      drawn: ['/d/new'],
    },
    {
      change: 'one item renamed',
      apply: () =>
        fake.emit('desktop-items', {
          items: items.map((it) => (it.id === '/d/03' ? { ...it, name: 'новое имя.txt' } : it)),
          spacing: SPACING,
        }),
      drawn: ['/d/03'],
    },
    {
      change: 'one item moved by a published layout',
      apply: () =>
        fake.emit('desk-layout', {
          monitors: { [KEY]: { cells: { ...cellsOf(items), '/d/05': [7, 7] }, folders: [] } },
        }),
      drawn: ['/d/05'],
    },
    {
      change: 'the same list published again',
      apply: () => fake.emit('desktop-items', { items: items.map((it) => ({ ...it })), spacing: SPACING }),
      drawn: [],
    },
  ])('$change: only those tiles draw again', async ({ apply, drawn }) => {
    await start(items, { [KEY]: { cells: cellsOf(items), folders: [] } });
    // Every tile has drawn with its placeholder and then with its icon.
    await settle();
    expect(tileRenders.size).toBeGreaterThanOrEqual(items.length);
    tileRenders.clear();
    apply();
    await settle();
    expect([...tileRenders.keys()].sort()).toEqual(drawn);
  });
});

describe('ready signal', () => {
  it('is sent once the grid has drawn, and again only when it changes', async () => {
    const { onchange } = await start([item('/d/a', 0, 0)]);
    expect(fake.sent('desk_ready').map((r) => r.args)).toEqual([{ ready: true }]);
    // The click regions are the cells, as the geometry places them.
    expect(onchange).toHaveBeenLastCalledWith([[14, 2, 76, 100]]);
    fake.emit('desktop-items', { items: [item('/d/a', 0, 0), item('/d/b', 1, 1)], spacing: SPACING });
    await flush();
    expect(fake.sent('desk_ready')).toHaveLength(1);
    fake.emit('desk-icons-on', false);
    await flush();
    expect(fake.sent('desk_ready').map((r) => r.args)).toEqual([{ ready: true }, { ready: false }]);
  });

  it('does not wait for the icons: they are asked for after the grid has drawn', async () => {
    // Ids of their own: the page caches icons it already has.
    await start([item('/d/first-a', 0, 0), item('/d/first-b', 1, 0)]);
    const order = fake.requests.map((r) => r.cmd);
    expect(order.indexOf('desk_ready')).toBeGreaterThan(-1);
    expect(order.indexOf('desk_ready')).toBeLessThan(order.indexOf('file_icon'));
  });

  it('is never sent without a surface, and nothing is drawn', async () => {
    fake.replies.set('desk_surface', () => null);
    const { container } = await start([item('/d/a', 0, 0)]);
    expect(fake.sent('desk_ready').filter((r) => r.args.ready === true)).toHaveLength(0);
    expect(container.querySelectorAll('.cell')).toHaveLength(0);
    // The layout is asked for alongside the surface, but a page without one never writes it.
    expect(fake.sent('desk_layout_save')).toHaveLength(0);
  });

  it('asks for the surface, the layout and the items at once, not one after another', async () => {
    // The surface never answers: every request the first draw needs must be out already.
    fake.replies.delete('desk_surface');
    const view = render(IconGrid, {});
    await flush();
    expect(fake.sent('desk_surface')).toHaveLength(1);
    expect(fake.sent('desk_layout')).toHaveLength(1);
    expect(fake.sent('hub_get').map((r) => r.args.topic)).toContain('desktop-items');
    view.unmount();
  });
});

describe('folders', () => {
  const folder = { id: 'f1', name: 'Игры', items: ['/d/x', '/d/gone', '/d/y', '/d/z'], c: 2, r: 0 };

  it('a folder box shows the existing members in its preview', async () => {
    const { container } = await start([item('/d/x', 0, 0), item('/d/y', 0, 0), item('/d/z', 0, 0)], {
      [KEY]: { cells: {}, folders: [folder] },
    });
    const cell = container.querySelector('[data-id="f1"]')!;
    expect(cell.querySelector('.label')!.textContent).toBe('Игры');
    expect(cell.querySelector('.box.pocket')).not.toBeNull();
    expect(cell.querySelectorAll('.peek img')).toHaveLength(3);
    expect(cell.querySelector('.badge')).toBeNull();
  });

  it('the style editor writes the style through the layout save, and "Как у всех" removes it', async () => {
    const { container, component } = await start([item('/d/x', 0, 0), item('/d/y', 0, 0)], {
      [KEY]: { cells: {}, folders: [{ ...folder, style: { tint: 'rose' } }] },
    });
    (component as unknown as { editFolderStyle(id: string): void }).editFolderStyle('f1');
    await flush();
    expect(container.querySelector('.editor h3')!.textContent).toBe('Оформление папки');
    await fireEvent.click([...container.querySelectorAll('.editor button')].find((b) => b.textContent === 'Сетка')!);
    await flush();
    const layout = saves().at(-1)!.args.layout as { folders: { style?: unknown }[] };
    expect(layout.folders[0].style).toEqual({ tint: 'rose', preview: 'grid' });
    expect(container.querySelector('[data-id="f1"] .box.grid')).not.toBeNull();
    await fireEvent.click(
      [...container.querySelectorAll('.editor button')].find((b) => b.textContent === 'Как у всех')!,
    );
    await flush();
    const reset = saves().at(-1)!.args.layout as { folders: Record<string, unknown>[] };
    expect(Object.hasOwn(reset.folders[0], 'style')).toBe(false);
    await fireEvent.click([...container.querySelectorAll('.editor button')].find((b) => b.textContent === 'Готово')!);
    expect(container.querySelector('.editor')).toBeNull();
    // Escape closes it as well, with nothing selected on the grid.
    (component as unknown as { editFolderStyle(id: string): void }).editFolderStyle('f1');
    await flush();
    expect(container.querySelector('.editor')).not.toBeNull();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(container.querySelector('.editor')).toBeNull();
  });
});

describe('Recycle Bin icon', () => {
  it('is asked again, bypassing the cache, when the bin turns between empty and full', async () => {
    await start([{ id: BIN, name: 'Корзина', x: 14, y: 2, mon: KEY }]);
    const asks = () => fake.sent('file_icon').filter((r) => r.args.path === BIN).length;
    fake.emit('recycle-bin', { items: 0, bytes: 0 });
    await settle();
    expect(asks()).toBe(1);
    fake.emit('recycle-bin', { items: 3, bytes: 10 });
    await flush();
    expect(asks()).toBe(2);
    fake.emit('recycle-bin', { items: 4, bytes: 12 });
    await flush();
    expect(asks()).toBe(2);
  });
});
