// The bar against a fake bridge: the topics of every producer are published by the test.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { setTransport } from '../../lib/shell/transport';
import { initSettings } from '../../lib/settings.svelte';
import { resetFileIconCache } from '../../lib/file-icons';
import { FakeTransport, flush } from '../../test/fake-transport';
import BarView from './BarView.svelte';
import { resetSysStats } from './stores.svelte';

const fake = new FakeTransport('bar-0');

beforeAll(() => {
  // jsdom lays nothing out, so there are no sizes to observe.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  setTransport(fake);
  initSettings();
});

beforeEach(() => {
  fake.requests.length = 0;
  fake.replies.clear();
  for (const cmd of [
    'hub_get',
    'set_bar_islands',
    'procs_watch',
    'volume_step',
    'custom_refresh',
    'open_uri',
    'launch',
  ])
    fake.replies.set(cmd, () => null);
  fake.replies.set('popup_open', () => {
    throw 'Command popup_open not found';
  });
  resetSysStats();
  resetFileIconCache();
  fake.emit('settings', { bar_items: null, bar_theme: {} });
});

afterEach(() => {
  document.getElementById('bar-theme')?.remove();
  document.getElementById('bar-user')?.remove();
});

async function show() {
  const r = render(BarView);
  await flush();
  return r;
}

const sent = (cmd: string) => fake.sent(cmd).map((r) => r.args);

describe('bar layout and theme', () => {
  it('shows the default arrangement; faces without a value draw nothing', async () => {
    const { container } = await show();
    const slot = (s: string) => Array.from(container.querySelectorAll(`.slot.${s} .item`)).map((e) => e.classList[1]);
    expect(slot('left')).toEqual(['home']);
    expect(slot('center')).toEqual(['clock']);
    expect(slot('right')).toEqual([]);
    fake.emit('sys-stats', { cpu: 12.4, mem_used: 4 * 1024 ** 3, mem_total: 16 * 1024 ** 3, down: 2048, up: 10 });
    fake.emit('volume', { level: 30, muted: false });
    await flush();
    expect(slot('right')).toEqual(['traffic', 'cpu', 'memory', 'volume']);
    expect(container.querySelector('.cpu .label')!.textContent).toBe('12%');
    expect(container.querySelector('.memory .label')!.className).toContain('status-low');
    expect(container.querySelector('.traffic .label.down')!.textContent).toBe('2 KB/s');
  });

  it('puts the theme and then the user sheet last in the head', async () => {
    fake.emit('settings', { bar_theme: { style: 'chips', bg: '#f4f4f5' } });
    const { container } = await show();
    fake.emit('bar-css', '.bar { color: red }');
    await flush();
    const ids = Array.from(document.head.children)
      .slice(-2)
      .map((e) => e.id);
    expect(ids).toEqual(['bar-theme', 'bar-user']);
    expect(document.getElementById('bar-theme')!.textContent).toContain(':where(.bar)');
    expect(document.getElementById('bar-theme')!.textContent).toContain('--ok: #15803d');
    expect(document.getElementById('bar-user')!.textContent).toBe('.bar { color: red }');
    expect(container.querySelector('.bar')!.className).toContain('s-chips');
  });

  it('the notch style always has a center island; the first place of an id wins', async () => {
    fake.emit('settings', { bar_theme: { style: 'notch' }, bar_items: { left: ['clock'], center: ['clock'] } });
    const { container } = await show();
    expect(container.querySelectorAll('.slot.left .clock')).toHaveLength(1);
    expect(container.querySelector('.slot.center .island')).not.toBeNull();
  });
});

describe('region', () => {
  it('hidden sends no rectangles, sliding in the whole window, once per distinct region', async () => {
    await show();
    await vi.waitFor(() => expect(sent('set_bar_islands')).toHaveLength(1));
    expect(sent('set_bar_islands')[0]).toEqual({ rects: [], radius: 14 });
    fake.emit('bar-visible:bar-0', true);
    await vi.waitFor(() => expect(sent('set_bar_islands')).toHaveLength(2));
    const w = Math.round(window.innerWidth * window.devicePixelRatio);
    const h = Math.round(window.innerHeight * window.devicePixelRatio);
    expect(sent('set_bar_islands')[1]).toEqual({ rects: [[0, 0, w, h]], radius: 14 });
    fake.emit('bar-visible:bar-0', true); // unchanged: nothing new
    await flush();
    expect(sent('set_bar_islands')).toHaveLength(2);
  });
});

describe('faces', () => {
  it('a popup that cannot open yet breaks nothing', async () => {
    const { container } = await show();
    await fireEvent.pointerUp(container.querySelector('.home')!, { button: 0 });
    await flush();
    expect(sent('popup_open')).toHaveLength(1);
    expect(sent('popup_open')[0]).toMatchObject({ kind: 'home', hover: false });
    expect(container.querySelector('.home')).not.toBeNull();
  });

  it('the wheel over the volume steps by 2 up and -2 down', async () => {
    fake.emit('settings', { bar_items: { right: ['volume'] } });
    const { container } = await show();
    fake.emit('volume', { level: 5, muted: true });
    await flush();
    const face = container.querySelector('.volume')!;
    expect(face.getAttribute('title')).toBe('Громкость 5%');
    expect(face.querySelector('.label')!.textContent).toBe('off');
    await fireEvent.wheel(face, { deltaY: -100 });
    await fireEvent.wheel(face, { deltaY: 100 });
    expect(sent('volume_step')).toEqual([{ step: 2 }, { step: -2 }]);
  });

  it('a concealed bar draws no new figures; it shows the latest as it slides in', async () => {
    fake.emit('settings', { bar_items: { right: ['cpu'] } });
    const { container } = await show();
    fake.emit('bar-visible:bar-0', true);
    fake.emit('sys-stats', { cpu: 10, mem_used: 1, mem_total: 2, down: 0, up: 0 });
    await flush();
    const label = () => container.querySelector('.cpu .label')!.textContent;
    expect(label()).toBe('10%');
    fake.emit('bar-visible:bar-0', false);
    for (const cpu of [20, 30, 40]) fake.emit('sys-stats', { cpu, mem_used: 1, mem_total: 2, down: 0, up: 0 });
    await flush();
    expect(label()).toBe('10%');
    fake.emit('bar-visible:bar-0', true);
    await flush();
    expect(label()).toBe('40%');
    // The samples of the concealed time are in the history all the same.
    await fireEvent.pointerUp(container.querySelector('.cpu')!, { button: 2 });
    await flush();
    expect(container.querySelector('.cpu .spark')!.textContent).toHaveLength(4);
  });

  it('CPU and memory ask for top processes on pointer enter', async () => {
    fake.emit('settings', { bar_items: { right: ['cpu'] } });
    const { container } = await show();
    fake.emit('sys-stats', { cpu: 50, mem_used: 1, mem_total: 2, down: 0, up: 0 });
    await flush();
    await fireEvent.pointerEnter(container.querySelector('.cpu')!);
    expect(sent('procs_watch')).toHaveLength(1);
  });

  it('a cover 3 -> 0 -> 3 is fetched again the second time', async () => {
    fake.emit('settings', { bar_items: { left: ['media'] } });
    fake.replies.set('media_thumbnail', () => new Uint8Array([1, 2]).buffer);
    const { container } = await show();
    for (const thumb of [3, 0, 3]) {
      fake.emit('media', { title: 'Song', artist: 'Band', playing: false, thumb });
      await flush();
    }
    expect(sent('media_thumbnail')).toHaveLength(2);
    expect(container.querySelector('.media')!.getAttribute('title')).toBe('Band — Song');
    expect(container.querySelector('.media .label')!.classList.contains('paused')).toBe(true);
  });

  it('a window title of 43 characters is cut to 42 and "..."; a failed icon is asked for once', async () => {
    fake.emit('settings', { bar_items: { left: ['window'] } });
    fake.replies.set('file_icon', () => {
      throw 'no icon';
    });
    const { container } = await show();
    fake.emit('active-window:bar-0', { title: 'x'.repeat(43), exe: 'C:\\a.exe', name: 'A' });
    await flush();
    expect(container.querySelector('.active-window .label')!.textContent).toBe(`${'x'.repeat(42)}...`);
    expect(container.querySelector('.active-window img')).toBeNull();
    fake.emit('active-window:bar-0', { title: 'other', exe: 'C:\\b.exe', name: 'B' });
    await flush();
    fake.emit('active-window:bar-0', { title: 'again', exe: 'C:\\a.exe', name: 'A' });
    await flush();
    expect(sent('file_icon').filter((a) => a.path === 'C:\\a.exe')).toHaveLength(1);
  });
});

describe('custom item face', () => {
  it.each([
    [
      'text only with an icon: the icon, nothing runs',
      {
        id: 'a',
        name: 'N',
        icon: 'I',
        text: '',
        shell: 'none',
        command: '',
        left: { kind: 'none' },
        right: { kind: 'refresh' },
      },
      null,
      { icon: 'I', label: null, title: 'N' },
    ],
    [
      'a failing command: the warning label and the error',
      { id: 'a', name: 'Диск', icon: '', text: '{out}', shell: 'cmd', command: 'dir' },
      { text: '', json: null, error: 'boom', at: 1 },
      { icon: null, label: '⚠', title: 'Диск: boom' },
    ],
    [
      'JSON output: text, tooltip and a class without markup characters',
      { id: 'a', name: 'N', text: '', tooltip: '', shell: 'powershell', command: 'x' },
      { text: '{}', json: { text: 'T', tooltip: 'TT', class: 'hot<b>' }, error: null, at: 1 },
      { icon: null, label: 'T', title: 'TT', cls: 'hotb' },
    ],
  ])('%s', async (_name, item, output, expected) => {
    fake.emit('settings', { bar_items: { right: ['custom:a'] }, custom_items: [item] });
    const { container } = await show();
    if (output) fake.emit('custom:a', output);
    await flush();
    const face = container.querySelector('.custom')!;
    expect(face.querySelector('.icon')?.textContent ?? null).toBe(expected.icon);
    expect(face.querySelector('.label')?.textContent ?? null).toBe(expected.label);
    expect(face.getAttribute('title')).toBe(expected.title);
    const cls = (expected as { cls?: string }).cls;
    if (cls) expect(face.classList.contains(cls)).toBe(true);
    await fireEvent.pointerUp(face, { button: 0 });
    expect(sent('custom_exec')).toEqual([]);
  });

  it('buttons run, open and refresh', async () => {
    fake.replies.set('custom_exec', () => null);
    const item = {
      id: 'b',
      name: 'N',
      icon: 'I',
      text: 't',
      shell: 'cmd',
      command: 'echo',
      left: { kind: 'open', value: 'https://example.org' },
      middle: { kind: 'run', value: 'calc' },
      right: { kind: 'refresh' },
    };
    fake.emit('settings', { bar_items: { right: ['custom:b'] }, custom_items: [item] });
    const { container } = await show();
    fake.emit('custom:b', { text: 'ok', json: null, error: null, at: 1 });
    await flush();
    const face = container.querySelector('.custom')!;
    for (const button of [0, 1, 2]) await fireEvent.pointerUp(face, { button });
    await flush();
    expect(sent('open_uri')).toEqual([{ uri: 'https://example.org' }]);
    expect(sent('custom_exec')).toEqual([{ shell: 'cmd', command: 'calc' }]);
    expect(sent('custom_refresh')).toEqual([{ id: 'b' }]);
  });
});
