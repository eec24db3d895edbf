// The popup page against a fake bridge: the handshake, sizes, the procs_watch repeater,
// Escape and the choice of panel.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { setTransport } from '../../lib/shell/transport';
import { FakeTransport, flush } from '../../test/fake-transport';
import PopupView from './PopupView.svelte';
import { resetHomeApps } from './panels/LauncherPanel.svelte';
import { popupStatsStore } from './stats.svelte';

const fake = new FakeTransport('popup');

// jsdom lays nothing out: the card's size and its observer are the test's.
let cardSize = { w: 380, h: 200 };
let observers: (() => void)[] = [];
let fontsReady: Promise<void> = Promise.resolve();

beforeAll(() => {
  globalThis.ResizeObserver = class {
    constructor(private cb: () => void) {}
    observe() {
      observers.push(this.cb);
    }
    unobserve() {}
    disconnect() {
      observers = observers.filter((o) => o !== this.cb);
    }
  } as unknown as typeof ResizeObserver;
  Object.defineProperty(HTMLElement.prototype, 'offsetWidth', { configurable: true, get: () => cardSize.w });
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get: () => cardSize.h });
  Object.defineProperty(document, 'fonts', { configurable: true, get: () => ({ ready: fontsReady }) });
  setTransport(fake);
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'requestAnimationFrame'] });
  fake.requests.length = 0;
  fake.replies.clear();
  for (const cmd of ['popup_ready', 'popup_close', 'procs_watch', 'home_apps']) fake.replies.set(cmd, () => null);
  fake.replies.set('home_apps', () => [{ id: 'terminal', name: 'Терминал' }]);
  fake.replies.set('sys_history', () => [{ cpu: 1, mem_used: 1, mem_total: 2, down: 0, up: 0 }]);
  cardSize = { w: 380, h: 200 };
  fontsReady = Promise.resolve();
  resetHomeApps();
});

afterEach(() => {
  vi.useRealTimers();
});

const sent = (cmd: string) => fake.sent(cmd).map((r) => r.args);

async function mounted() {
  const r = render(PopupView);
  await flush();
  return r;
}

async function show(kind: string, from: [number, number] | null = null) {
  fake.emit('popup:show', { kind, from });
  await flush();
}

describe('popup handshake', () => {
  it('answers popup_ready once the fonts are ready, then shows the card on the next frame', async () => {
    let fontsDone!: () => void;
    fontsReady = new Promise((r) => (fontsDone = r));
    const { container } = await mounted();
    await show('calendar');
    expect(sent('popup_ready')).toEqual([]);
    fontsDone();
    await flush();
    expect(sent('popup_ready')).toEqual([{ kind: 'calendar', size: [380, 200] }]);
    const card = container.querySelector('.card')!;
    expect(card.classList.contains('shown')).toBe(false);
    vi.advanceTimersToNextFrame();
    await flush();
    expect(card.classList.contains('shown')).toBe(true);

    // The card grows: the native side places it again; the same size again sends nothing.
    cardSize = { w: 380, h: 260 };
    for (const o of observers) o();
    for (const o of observers) o();
    expect(sent('popup_ready')).toEqual([
      { kind: 'calendar', size: [380, 200] },
      { kind: 'calendar', size: [380, 260] },
    ]);

    fake.emit('popup:closing', null);
    await flush();
    expect(card.classList.contains('shown')).toBe(false);
  });

  it('Escape sends one popup_close', async () => {
    await mounted();
    await show('home');
    await fireEvent.keyDown(window, { key: 'Escape' });
    await fireEvent.keyDown(window, { key: 'Escape', repeat: true });
    await fireEvent.keyDown(window, { key: 'Enter' });
    expect(sent('popup_close')).toEqual([{}]);
  });

  it('an unknown kind shows an empty card, markup in the kind stays text', async () => {
    const { container } = await mounted();
    for (const kind of ['nope', '<img src=x onerror=alert(1)>', 'constructor', '__proto__']) {
      await show(kind);
      const card = container.querySelector('.card')!;
      expect(card.children.length).toBe(0);
      expect(card.getAttribute('data-kind')).toBe(kind);
      expect(container.querySelector('img')).toBeNull();
      expect(sent('popup_ready').at(-1)).toEqual({ kind, size: [380, 200] });
    }
  });

  it('each kind mounts its own panel; the notch card is bare', async () => {
    const { container } = await mounted();
    await show('calendar');
    expect(container.querySelector('.card .calendar')).not.toBeNull();
    await show('home');
    expect(container.querySelector('.card .calendar')).toBeNull();
    expect(container.querySelector('.card .launcher')).not.toBeNull();
    await show('notch', [120, 30]);
    expect(container.querySelector('.card')!.classList.contains('bare')).toBe(true);
  });
});

describe('system kinds', () => {
  it('cpu sends procs_watch now and every 3 s until popup:hidden', async () => {
    await mounted();
    await show('cpu');
    expect(sent('procs_watch').length).toBe(1);
    expect(sent('sys_history').length).toBe(1);
    vi.advanceTimersByTime(2999);
    expect(sent('procs_watch').length).toBe(1);
    vi.advanceTimersByTime(1);
    expect(sent('procs_watch').length).toBe(2);
    vi.advanceTimersByTime(6000);
    expect(sent('procs_watch').length).toBe(4);
    fake.emit('popup:hidden', null);
    vi.advanceTimersByTime(9000);
    expect(sent('procs_watch').length).toBe(4);
  });

  it('memory after cpu keeps the panel and switches its tab, with one repeater', async () => {
    const { container } = await mounted();
    await show('cpu');
    const card = container.querySelector('.card')!;
    expect(card.getAttribute('data-panel')).toBe('system');
    expect(card.getAttribute('data-tab')).toBe('cpu');
    vi.advanceTimersByTime(1500);
    await show('memory');
    expect(card.getAttribute('data-panel')).toBe('system');
    expect(card.getAttribute('data-tab')).toBe('memory');
    expect(sent('procs_watch').length).toBe(2);
    vi.advanceTimersByTime(3000);
    expect(sent('procs_watch').length).toBe(3); // restarted at the second showing, not doubled
  });

  it('a failed sys_history sends no popup_ready and keeps the old history', async () => {
    await mounted();
    await show('network');
    expect(popupStatsStore.history.length).toBe(1);
    fake.replies.set('sys_history', () => {
      throw 'no history';
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const before = sent('popup_ready').length;
    await show('network');
    await show('cpu');
    expect(sent('popup_ready').length).toBe(before);
    expect(popupStatsStore.history.length).toBe(1);
    warn.mockRestore();
  });

  it('a hidden popup gathers sys-stats without drawing them; its next showing has them all', async () => {
    await mounted();
    await show('network');
    fake.emit('popup:hidden', null);
    for (let i = 0; i < 3; i++) fake.emit('sys-stats', { cpu: i, mem_used: 0, mem_total: 1, down: 0, up: 0 });
    expect(popupStatsStore.history.length).toBe(1);
    await show('calendar');
    expect(popupStatsStore.history.map((s) => s.cpu)).toEqual([1, 0, 1, 2]);
  });

  it('sys-stats events keep the last 90 samples', async () => {
    await mounted();
    await show('network');
    for (let i = 0; i < 95; i++) fake.emit('sys-stats', { cpu: i, mem_used: 0, mem_total: 1, down: 0, up: 0 });
    expect(popupStatsStore.history.length).toBe(90);
    expect(popupStatsStore.history[0].cpu).toBe(5);
    expect(popupStatsStore.history[89].cpu).toBe(94);
  });
});
