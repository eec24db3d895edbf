// What a user does with the grid's tiles, through the component: clicks, keys, menus, the
// name editors, the folder popup and drags, with the requests they send.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { setTransport } from '../../../lib/shell/transport';
import { initSettings } from '../../../lib/settings.svelte';
import { FakeTransport, flush } from '../../../test/fake-transport';
import IconGrid from './IconGrid.svelte';
import type { DeskItem } from '../../../lib/payloads';

const fake = new FakeTransport('desktop-0');
const KEY = '0,0';
const BIN = '::{645FF040-5081-101B-9F08-00AA002F954E}';
const surface = { key: KEY, monitor: [0, 0, 1920, 1080], work: [0, 0, 1920, 1040], scale: 1 };
const SPACING: [number, number] = [76, 100];
const item = (id: string, name = `${id.slice(3)}.txt`): DeskItem => ({ id, name, x: 14, y: 2, mon: KEY });
// The centre of cell (c, r) in window pixels.
const at = (c: number, r: number) => ({ clientX: 14 + c * 76 + 38, clientY: 2 + r * 100 + 50 });

let container: HTMLElement;

beforeAll(async () => {
  setTransport(fake);
  fake.replies.set('hub_get', () => null);
  initSettings();
  await flush();
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      unobserve() {}
      disconnect() {}
    },
  );
  let n = 0;
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => `blob:icon-${++n}` }));
});
afterAll(() => vi.unstubAllGlobals());

beforeEach(() => {
  fake.requests.length = 0;
  for (const cmd of ['desk_layout_save', 'desk_keyboard', 'desk_delete', 'set_hit_lock', 'desk_drag', 'desk_open'])
    fake.replies.set(cmd, () => null);
  fake.replies.set('desk_surface', () => surface);
  fake.replies.set('desk_ready', () => null);
  fake.replies.set('file_icon', () => new ArrayBuffer(4));
  fake.emit('settings', {});
});

async function start(items: DeskItem[], layout: Record<string, unknown>) {
  fake.replies.set('desk_layout', () => ({ monitors: { [KEY]: layout } }));
  const view = render(IconGrid, {});
  container = view.container;
  await flush();
  fake.emit('desktop-items', { items, spacing: SPACING });
  await settle();
  fake.requests.length = 0;
  return view;
}

async function settle(): Promise<void> {
  await flush();
  await new Promise((r) => setTimeout(r, 0));
  await flush();
}

const cell = (id: string) => [...container.querySelectorAll<HTMLElement>('.cell')].find((el) => el.dataset.id === id)!;
const grid = () => container.querySelector<HTMLElement>('.grid')!;
const sent = (cmd: string) => fake.sent(cmd).map((r) => r.args);
const lastLayout = () =>
  sent('desk_layout_save').at(-1)!.layout as { cells: Record<string, unknown>; folders: unknown[] };
const selected = () =>
  [...container.querySelectorAll('.selected')].map((el) => el.closest<HTMLElement>('[data-id]')!.dataset.id);
const menuTexts = () => [...container.querySelectorAll('.menu button .text, .menu .head')].map((el) => el.textContent);

async function click(id: string, opts: MouseEventInit = {}) {
  const el = cell(id);
  const r = el.getBoundingClientRect();
  await fireEvent.pointerDown(el, { button: 0, clientX: r.left, clientY: r.top, ...opts });
  await fireEvent.pointerUp(el, { button: 0, clientX: r.left, clientY: r.top, ...opts });
  await settle();
}

/** A press on a tile, moves through the points, and a release at the last. */
async function dragFrom(
  id: string,
  from: { clientX: number; clientY: number },
  ...points: { clientX: number; clientY: number }[]
) {
  await fireEvent.pointerDown(cell(id), { button: 0, ...from });
  for (const p of points) await fireEvent.pointerMove(grid(), p);
  await fireEvent.pointerUp(grid(), points.at(-1) ?? from);
  await settle();
}

const layout3 = { cells: { '/d/a': [0, 0], '/d/b': [1, 0], '/d/c': [2, 0], [BIN]: [0, 3] }, folders: [] };
const items3 = [item('/d/a'), item('/d/b'), item('/d/c'), { ...item(BIN), name: 'Корзина' }];

describe('selection and keys', () => {
  it('Ctrl+click three items, then Delete: one desk_delete with the three, the Recycle Bin never among them', async () => {
    await start(items3, layout3);
    for (const id of ['/d/a', '/d/b', '/d/c']) await click(id, { ctrlKey: true });
    expect(selected().sort()).toEqual(['/d/a', '/d/b', '/d/c']);
    expect(sent('desk_keyboard')).toEqual([{ on: true }]);
    await fireEvent.keyDown(window, { key: 'Delete' });
    expect(sent('desk_delete')).toEqual([{ ids: ['/d/c', '/d/b', '/d/a'], permanent: false }]);

    await fireEvent.keyDown(window, { key: 'Escape' });
    await click(BIN, { ctrlKey: true });
    await click('/d/a', { ctrlKey: true });
    await click('/d/b', { ctrlKey: true });
    await fireEvent.keyDown(window, { key: 'Delete', shiftKey: true });
    expect(sent('desk_delete').at(-1)).toEqual({ ids: ['/d/b', '/d/a'], permanent: true });
  });

  it('Escape and a press outside clear the selection and switch the keyboard off', async () => {
    await start(items3, layout3);
    await click('/d/a');
    expect(selected()).toEqual(['/d/a']);
    await fireEvent.keyDown(window, { key: 'Escape' });
    await settle();
    expect(selected()).toEqual([]);
    expect(sent('desk_keyboard')).toEqual([{ on: true }, { on: false }]);
    await click('/d/b');
    fake.emit('desk:outside', null);
    await settle();
    expect(selected()).toEqual([]);
    expect(sent('desk_keyboard').at(-1)).toEqual({ on: false });
  });

  it('a double click opens an item; Enter opens the primary one', async () => {
    await start(items3, layout3);
    await click('/d/a');
    await click('/d/a');
    expect(sent('desk_open')).toEqual([{ id: '/d/a' }]);
    await click('/d/b');
    await fireEvent.keyDown(window, { key: 'Enter' });
    expect(sent('desk_open').at(-1)).toEqual({ id: '/d/b' });
  });

  it('locks the hit test for a press and lets go on release, cancel and lost capture', async () => {
    await start(items3, layout3);
    for (const end of ['pointerUp', 'pointerCancel', 'lostPointerCapture'] as const) {
      await fireEvent.pointerDown(cell('/d/a'), { button: 0, ...at(0, 0) });
      await fireEvent[end](grid(), at(0, 0));
    }
    expect(sent('set_hit_lock')).toEqual([
      { locked: true },
      { locked: false },
      { locked: true },
      { locked: false },
      { locked: true },
      { locked: false },
    ]);
  });
});

describe('menus', () => {
  const folderLayout = {
    cells: { '/d/a': [0, 0], '/d/b': [1, 0], [BIN]: [0, 3] },
    folders: [{ id: 'f1', name: 'Игры', items: ['/d/x', '/d/y'], c: 3, r: 0 }],
  };
  const folderItems = [...items3, item('/d/x'), item('/d/y')];

  it('a right click outside the selection clears it and opens the one-item menu', async () => {
    await start(items3, layout3);
    await click('/d/a', { ctrlKey: true });
    await click('/d/b', { ctrlKey: true });
    await fireEvent.contextMenu(cell('/d/a'), at(0, 0));
    expect(menuTexts()[0]).toBe('Выбрано: 2');
    await fireEvent.keyDown(window, { key: 'Escape' });
    await click('/d/a', { ctrlKey: true });
    await click('/d/b', { ctrlKey: true });
    await fireEvent.contextMenu(cell('/d/c'), at(2, 0));
    await settle();
    expect(selected()).toEqual(['/d/c']);
    expect(menuTexts()[0]).toBe('Открыть');
    expect(menuTexts()).toContain('Показать в проводнике');
  });

  it('Shift+right click opens the shell menu for an item, the program menu for a folder', async () => {
    await start(folderItems, folderLayout);
    await fireEvent.contextMenu(cell('/d/a'), { ...at(0, 0), shiftKey: true });
    expect(sent('desk_shell_menu')).toEqual([{ id: '/d/a', x: 52, y: 52, extended: true }]);
    expect(container.querySelector('.menu')).toBeNull();
    await fireEvent.contextMenu(cell('f1'), { ...at(3, 0), shiftKey: true });
    await settle();
    expect(sent('desk_shell_menu')).toHaveLength(1);
    expect(menuTexts()).toEqual(['Открыть', 'Переименовать', 'Оформление…', 'Сортировать по имени', 'Разгруппировать']);
  });

  it('is kept 8 px inside the window and its entries reach the shell', async () => {
    await start(items3, layout3);
    fake.emit('recycle-bin', { items: 4, bytes: 10 });
    await fireEvent.contextMenu(cell(BIN), { clientX: window.innerWidth - 10, clientY: 20 });
    await settle();
    const menu = container.querySelector<HTMLElement>('.menu')!;
    expect(menu.style.left).toBe(`${window.innerWidth - 230 - 8}px`);
    expect(menu.classList.contains('hit')).toBe(true);
    expect(menuTexts()).not.toContain('Удалить');
    const empty = [...menu.querySelectorAll('button')].find((b) => b.textContent?.includes('Очистить корзину (4)'))!;
    await fireEvent.click(empty);
    expect(fake.sent('desk_empty_bin')).toHaveLength(1);
    expect(container.querySelector('.menu')).toBeNull();
  });

  it('"Сгруппировать в папку" makes a folder whose id is new to the document', async () => {
    await start(items3, { ...layout3, folders: [] });
    const now = Date.now();
    vi.spyOn(Date, 'now').mockReturnValue(now);
    fake.emit('desk-layout', {
      monitors: {
        [KEY]: layout3,
        '1920,0': { cells: {}, folders: [{ id: `f${now}`, name: 'x', items: [], c: 0, r: 0 }] },
      },
    });
    await settle();
    await click('/d/b', { ctrlKey: true });
    await click('/d/c', { ctrlKey: true });
    await fireEvent.contextMenu(cell('/d/b'), at(1, 0));
    await settle();
    await fireEvent.click(
      [...container.querySelectorAll('.menu button')].find((b) => b.textContent?.includes('Сгруппировать'))!,
    );
    await settle();
    vi.restoreAllMocks();
    expect(lastLayout().folders).toEqual([{ id: `f${now + 1}`, name: 'Папка', items: ['/d/c', '/d/b'], c: 2, r: 0 }]);
    expect(selected()).toEqual([`f${now + 1}`]);
  });
});

describe('renaming', () => {
  it('selects the name without its ending, sends the trimmed text and selects the answered id', async () => {
    await start([item('/d/report.final.docx', 'report.final.docx')], {
      cells: { '/d/report.final.docx': [0, 0] },
      folders: [],
    });
    fake.replies.set('desk_edit_name', () => 'report.final.docx');
    fake.replies.set('desk_rename', () => '/d/new.docx');
    await click('/d/report.final.docx');
    await fireEvent.keyDown(window, { key: 'F2' });
    await settle();
    const editor = container.querySelector<HTMLTextAreaElement>('textarea.hit.itemname')!;
    expect([editor.selectionStart, editor.selectionEnd]).toEqual([0, 12]);
    expect(document.activeElement).toBe(editor);
    editor.value = '  new.docx ';
    await fireEvent.input(editor);
    await fireEvent.keyDown(editor, { key: 'Enter' });
    await settle();
    expect(sent('desk_rename')).toEqual([{ id: '/d/report.final.docx', name: 'new.docx' }]);
    expect(container.querySelector('.itemname')).toBeNull();
    fake.emit('desktop-items', { items: [item('/d/new.docx', 'new.docx')], spacing: SPACING });
    fake.emit('desk-layout', { monitors: { [KEY]: { cells: { '/d/new.docx': [0, 0] }, folders: [] } } });
    await settle();
    expect(selected()).toEqual(['/d/new.docx']);
  });

  it('a blank name sends nothing; the shell menu rename opens the editor too', async () => {
    await start(items3, layout3);
    fake.replies.set('desk_edit_name', () => null);
    fake.emit('desk:rename-item', '/d/b');
    await settle();
    const editor = container.querySelector<HTMLTextAreaElement>('.itemname')!;
    expect(editor.value).toBe('b.txt');
    editor.value = '   ';
    await fireEvent.blur(editor);
    await settle();
    expect(sent('desk_rename')).toEqual([]);
    expect(sent('desk_keyboard').at(-1)).toEqual({ on: false });
  });

  it('a folder name is cut at 40 characters and saved', async () => {
    await start([item('/d/x'), item('/d/y')], {
      cells: {},
      folders: [{ id: 'f1', name: 'Игры', items: ['/d/x', '/d/y'], c: 3, r: 0 }],
    });
    await click('f1');
    await fireEvent.keyDown(window, { key: 'F2' });
    await settle();
    const field = container.querySelector<HTMLInputElement>('.pop input.popname')!;
    expect(field.maxLength).toBe(40);
    field.value = 'я'.repeat(50);
    await fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect((lastLayout().folders[0] as { name: string }).name).toBe('я'.repeat(40));
  });
});

describe('folder popup', () => {
  const members = Array.from({ length: 10 }, (_, i) => item(`/d/m${i}`));
  it('shows the members in 4 columns; a member click opens it and closes the popup', async () => {
    await start(members, {
      cells: {},
      folders: [{ id: 'f1', name: 'Все', items: members.map((m) => m.id), c: 0, r: 0 }],
    });
    await click('f1');
    const pop = container.querySelector<HTMLElement>('.hit.pop')!;
    expect(pop.querySelector<HTMLElement>('.popgrid')!.style.gridTemplateColumns).toBe('repeat(4, 76px)');
    expect(pop.querySelectorAll('.cell.inpop')).toHaveLength(10);
    expect(pop.style.left).toBe(`${14 + 76 + 10}px`);
    await click('/d/m3');
    expect(sent('desk_open')).toEqual([{ id: '/d/m3' }]);
    expect(container.querySelector('.pop')).toBeNull();
  });
});

describe('dragging', () => {
  it('5 px is a click, 6 px a drag with no click after it', async () => {
    await start(items3, layout3);
    await dragFrom('/d/a', at(0, 0), { clientX: at(0, 0).clientX + 3, clientY: at(0, 0).clientY + 4 });
    expect(selected()).toEqual(['/d/a']);
    expect(container.querySelector('.ghost')).toBeNull();
    await fireEvent.keyDown(window, { key: 'Escape' });
    await fireEvent.pointerDown(cell('/d/b'), { button: 0, ...at(1, 0) });
    await fireEvent.pointerMove(grid(), { clientX: at(1, 0).clientX + 6, clientY: at(1, 0).clientY });
    await settle();
    expect(container.querySelector('.hit.ghost')).not.toBeNull();
    expect(cell('/d/b').classList.contains('dragging')).toBe(true);
    await fireEvent.pointerUp(grid(), { clientX: at(1, 0).clientX + 6, clientY: at(1, 0).clientY });
    await settle();
    expect(sent('desk_open')).toEqual([]);
    expect(container.querySelector('.ghost')).toBeNull();
  });

  it('away from the window desk_drag goes at most every 16 ms, back in exactly one null', async () => {
    await start(items3, layout3);
    const el = cell('/d/a');
    await fireEvent.pointerDown(el, { button: 0, ...at(0, 0) });
    const away = (t: number) => new PointerEvent('pointermove', { clientX: -20, clientY: 50, bubbles: true });
    for (const t of [0, 5, 10, 20, 30]) {
      const e = away(t);
      Object.defineProperty(e, 'timeStamp', { value: 1000 + t });
      grid().dispatchEvent(e);
    }
    await flush();
    expect(sent('desk_drag')).toEqual([
      expect.objectContaining({ x: -20, y: 50 }),
      expect.objectContaining({ x: -20, y: 50 }),
    ]);
    expect((sent('desk_drag')[0].entry as { id: string }).id).toBe('/d/a');
    await fireEvent.pointerMove(grid(), at(4, 4));
    await fireEvent.pointerMove(grid(), at(4, 5));
    expect(sent('desk_drag').slice(2)).toEqual([{ entry: null, x: 0, y: 0 }]);
    await fireEvent.pointerUp(grid(), at(4, 5));
    await settle();
    expect(lastLayout().cells['/d/a']).toEqual([4, 5]);
  });

  it('released away, the tile is handed to the window under the point and stays', async () => {
    await start(items3, layout3);
    fake.replies.set('desk_handoff', () => false);
    await dragFrom('/d/a', at(0, 0), { clientX: 2000, clientY: 300 });
    expect(sent('desk_handoff')).toEqual([
      {
        payload: expect.objectContaining({ from: KEY, id: '/d/a', kind: 'item', fromFolder: null, x: 2000, y: 300 }),
        x: 2000,
        y: 300,
      },
    ]);
    expect(sent('desk_drag').at(-1)).toEqual({ entry: null, x: 0, y: 0 });
    expect(sent('desk_layout_save')).toEqual([]);
  });

  it('the Recycle Bin dragged onto an item merges them; an item onto the bin is deleted', async () => {
    await start(items3, layout3);
    await dragFrom('/d/c', at(2, 0), at(1, 1), at(0, 3));
    expect(sent('desk_delete')).toEqual([{ ids: ['/d/c'], permanent: false }]);
    await dragFrom(BIN, at(0, 3), at(0, 2), at(0, 0));
    const folders = lastLayout().folders as { name: string; items: string[] }[];
    expect(folders).toEqual([expect.objectContaining({ name: 'Папка', items: ['/d/a', BIN], c: 0, r: 0 })]);
  });

  it('three selected items dragged two columns all move; a group dropped on its own member becomes one folder', async () => {
    await start(items3, { cells: { '/d/a': [0, 0], '/d/b': [0, 1], '/d/c': [2, 1], [BIN]: [0, 3] }, folders: [] });
    for (const id of ['/d/a', '/d/b', '/d/c']) await click(id, { ctrlKey: true });
    // /d/b lands where /d/c stood: the group's own cells count as free.
    await dragFrom('/d/a', at(0, 0), at(1, 0), at(2, 0));
    expect(lastLayout().cells).toMatchObject({ '/d/a': [2, 0], '/d/b': [2, 1], '/d/c': [4, 1] });
    // The three stay selected; one row down, the pointer is over another of them.
    await dragFrom('/d/a', at(2, 0), at(2, 1));
    expect(lastLayout().folders).toEqual([
      expect.objectContaining({ name: 'Папка', items: ['/d/b', '/d/a', '/d/c'], c: 2, r: 1 }),
    ]);
  });

  it('a drag over an item marks it as the drop; the dashed slot shows an empty cell', async () => {
    await start(items3, layout3);
    await fireEvent.pointerDown(cell('/d/a'), { button: 0, ...at(0, 0) });
    await fireEvent.pointerMove(grid(), at(1, 0));
    await settle();
    expect(cell('/d/b').classList.contains('drop')).toBe(true);
    await fireEvent.pointerMove(grid(), at(5, 5));
    await settle();
    expect(cell('/d/b').classList.contains('drop')).toBe(false);
    const slot = container.querySelector<HTMLElement>('.slot')!;
    expect([slot.style.left, slot.style.top]).toEqual([`${14 + 5 * 76 + 4}px`, `${2 + 500 + 2}px`]);
    await fireEvent.pointerCancel(grid(), at(5, 5));
    await settle();
    expect(container.querySelector('.slot')).toBeNull();
  });
});

describe('files from other programs and other windows', () => {
  it('a file over its own tile gets no highlight; dropped on another it goes to desk_drop', async () => {
    await start(items3, layout3);
    fake.replies.set('desk_drop', () => true);
    let under: Element | null = null;
    document.elementFromPoint = () => under;
    under = cell('/d/a').querySelector('.label');
    fake.emit('webview:drag-drop', { type: 'enter', paths: ['/d/a'], position: [52, 52] });
    await settle();
    expect(cell('/d/a').classList.contains('drop')).toBe(false);
    under = cell('/d/b').querySelector('img');
    fake.emit('webview:drag-drop', { type: 'over', position: [128, 52] });
    await settle();
    expect(cell('/d/b').classList.contains('drop')).toBe(true);
    fake.emit('webview:drag-drop', { type: 'drop', paths: ['/d/a'], position: [128, 52] });
    await settle();
    expect(cell('/d/b').classList.contains('drop')).toBe(false);
    expect(sent('desk_drop')).toEqual([{ target: '/d/b', paths: ['/d/a'], x: 128, y: 52 }]);
    expect(selected()).toEqual(['/d/b']);
  });

  it('a handoff lands on the cell under the point through desk_move; a folder goes to the nearest free cell', async () => {
    await start(items3, layout3);
    fake.emit('desk:handoff', {
      from: '1920,0',
      id: '/e/z',
      kind: 'item',
      fromFolder: 'f9',
      x: 14 + 5 * 76 + 10,
      y: 210,
    });
    fake.emit('desk:handoff', { from: '1920,0', id: 'f7', kind: 'folder', fromFolder: null, x: 14 + 10, y: 12 });
    fake.emit('desk:handoff', { from: KEY, id: '/d/a', kind: 'item', x: 500, y: 500 });
    expect(sent('desk_move')).toEqual([
      { from: '1920,0', to: KEY, id: '/e/z', kind: 'item', fromFolder: 'f9', target: { kind: 'cell', c: 5, r: 2 } },
      { from: '1920,0', to: KEY, id: 'f7', kind: 'folder', target: { kind: 'cell', c: 0, r: 1 } },
    ]);
  });

  it('a tile dragged over from another window shows its ghost and marks the item under it', async () => {
    await start(items3, layout3);
    const entry = { kind: 'item', id: '/e/z', c: 0, r: 0, item: { ...item('/e/z'), name: 'чужой.txt' } };
    fake.emit('desk:drag', { entry, x: at(1, 0).clientX, y: at(1, 0).clientY });
    await settle();
    expect(container.querySelector('.ghost.incoming .label')!.textContent).toBe('чужой.txt');
    expect(cell('/d/b').classList.contains('drop')).toBe(true);
    fake.emit('desk:drag', null);
    await settle();
    expect(container.querySelector('.ghost')).toBeNull();
  });
});

describe('outside text', () => {
  it('a file named like markup is text in the tile, menu, editor and popup', async () => {
    const name = '<img src=x onerror=alert(1)>.txt';
    const id = `/d/${name}`;
    await start([item(id, name), item('/d/y')], {
      cells: {},
      folders: [{ id: 'f1', name: '<b>x</b>', items: [id, '/d/y'], c: 0, r: 0 }],
    });
    await click('f1');
    const member = cell(id);
    expect(member.querySelector('.label')!.textContent).toBe(name);
    expect(container.querySelector('.popname')!.textContent).toBe('<b>x</b>');
    fake.replies.set('desk_edit_name', () => name);
    fake.emit('desk:rename-item', id);
    await settle();
    expect(container.querySelector<HTMLTextAreaElement>('.itemname')!.value).toBe(name);
    expect(container.querySelector('img[src="x"], b')).toBeNull();
  });
});
