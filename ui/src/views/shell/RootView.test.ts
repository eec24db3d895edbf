import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { setTransport } from '../../lib/shell/transport';
import { FakeTransport, flush } from '../../test/fake-transport';
import RootView from './RootView.svelte';
import { page } from './load-view';
import { viewLoaders, type ViewLoader } from './views';

let fake: FakeTransport;

// jsdom has no ResizeObserver; the bar view measures its islands with one.
globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof ResizeObserver;

function show(label: string) {
  fake = new FakeTransport(label);
  fake.replies.set('settings_open', () => null);
  setTransport(fake);
  return render(RootView);
}

// Each view's chunk is compiled on first use, which on a loaded machine takes many seconds:
// done once here, so the cases below time the selection and not the compiler.
beforeAll(async () => {
  await Promise.all(Object.values(viewLoaders).map((load) => load()));
}, 180_000);

beforeEach(() => {
  delete window.__cvReady;
});

// Unmount first: a view still mounted would reach for the transport after it is gone.
afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('view selection', () => {
  it.each([
    ['bar-0', 'bar', {}],
    ['bar-12', 'bar', {}],
    ['bar', null, {}],
    ['netlog', 'netlog', {}],
    ['settings', 'settings', {}],
    ['Settings', null, {}],
    ['popup', 'popup', {}],
    ['desktop-1', 'desktop', { label: 'desktop-1', float: 'false' }],
    ['float-1', 'desktop', { label: 'float-1', float: 'true' }],
    ['desktop', null, {}],
    ['unknown', null, {}],
    ['', null, {}],
  ])(
    '%j shows %s',
    async (label, view, data) => {
      const { container } = show(label);
      if (view === null) {
        await flush();
        expect(container.innerHTML.replace(/<!---->/g, '').trim()).toBe('');
      } else {
        // each view is loaded as its own chunk
        await vi.waitFor(() => expect(container.querySelectorAll('[data-view]')).toHaveLength(1), { timeout: 10_000 });
        const views = container.querySelectorAll('[data-view]');
        expect((views[0] as HTMLElement).dataset).toMatchObject({ view, ...data });
      }
      // the page is marked ready whatever the label
      expect(window.__cvReady).toBe(true);
      // A view's chunk is compiled on first use, which on a loaded machine outlasts the default.
    },
    20_000,
  );
});

describe('context menu', () => {
  function rightClick(target: EventTarget): MouseEvent {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return event;
  }

  it.each([
    ['bar-0', 1],
    ['bar-3', 1],
    ['settings', 0],
    ['popup', 0],
    ['desktop-0', 0],
    ['float-0', 0],
    ['netlog', 0],
    ['nothing', 0],
  ])('in %s never opens the browser menu and opens settings %i times', (label, opened) => {
    const { container } = show(label);
    const event = rightClick(container);
    expect(event.defaultPrevented).toBe(true);
    expect(fake.sent('settings_open')).toHaveLength(opened);
    expect(fake.sent('settings_open').every((r) => Object.keys(r.args).length === 0)).toBe(true);
  });

  it('lets an element that stops the event keep both parts of the rule from running', () => {
    const { container } = show('bar-0');
    const widget = document.createElement('button');
    widget.addEventListener('contextmenu', (e) => e.stopPropagation());
    container.append(widget);
    const event = rightClick(widget);
    expect(event.defaultPrevented).toBe(false);
    expect(fake.sent('settings_open')).toHaveLength(0);
  });

  it('runs after an element handler that lets the event through', () => {
    const { container } = show('bar-0');
    const order: string[] = [];
    const widget = document.createElement('span');
    widget.addEventListener('contextmenu', (e) => order.push(`widget:${e.defaultPrevented}`));
    document.addEventListener('contextmenu', (e) => order.push(`after:${e.defaultPrevented}`), { once: true });
    container.append(widget);
    rightClick(widget);
    expect(order).toEqual(['widget:false', 'after:true']);
    expect(fake.sent('settings_open')).toHaveLength(1);
  });

  it('stops listening when the root view goes away', () => {
    const { unmount } = show('bar-0');
    unmount();
    const event = rightClick(document.body);
    expect(event.defaultPrevented).toBe(false);
    expect(fake.sent('settings_open')).toHaveLength(0);
  });
});

describe('a view whose code fails to load', () => {
  const kept = { ...viewLoaders };
  afterEach(() => {
    Object.assign(viewLoaders, kept);
    vi.useRealTimers();
  });

  // The view's loader fails `failures` times, then loads the real code.
  function failing(view: keyof typeof viewLoaders, failures: number): { calls: () => number } {
    let calls = 0;
    const real = kept[view];
    const loader: ViewLoader = () => {
      calls++;
      if (calls <= failures) return Promise.reject(new TypeError('Failed to fetch dynamically imported module'));
      return real();
    };
    viewLoaders[view] = loader;
    return { calls: () => calls };
  }

  it.each([
    ['settings', 'settings'],
    ['bar-0', 'bar'],
  ] as const)(
    'in %s says so, logs it and reloads the page to try again until it loads',
    async (label, view) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      sessionStorage.clear();
      const reload = vi.fn();
      const kept = page.reload;
      page.reload = reload;
      try {
        const loads = failing(view, 2);
        let { container } = show(label);
        // vi.waitFor would move the fake clock: the microtasks are let run instead
        await flush();
        expect(container.querySelector('[role="alert"]')?.textContent).toMatch(/^Не удалось/);
        expect(loads.calls()).toBe(1);
        expect(fake.sent('ui_log').map((r) => r.args.message)).toEqual([
          `view ${view} failed to load (attempt 1): TypeError: Failed to fetch dynamically imported module`,
        ]);
        if (view === 'bar') {
          // the note is the bar window's region, so it shows within the strip
          expect(fake.sent('set_bar_islands')).toHaveLength(1);
          expect(fake.sent('set_bar_islands')[0].args.rects).toHaveLength(1);
        }
        // the first pause is a second; then the page reloads, keeping the count of attempts
        await vi.advanceTimersByTimeAsync(999);
        expect(reload).not.toHaveBeenCalled();
        await vi.advanceTimersByTimeAsync(1);
        expect(reload).toHaveBeenCalledTimes(1);
        cleanup();
        ({ container } = show(label));
        await flush();
        expect(loads.calls()).toBe(2);
        expect(fake.sent('ui_log').map((r) => r.args.message)).toEqual([
          `view ${view} failed to load (attempt 2): TypeError: Failed to fetch dynamically imported module`,
        ]);
        // the next pause is longer
        await vi.advanceTimersByTimeAsync(1999);
        expect(reload).toHaveBeenCalledTimes(1);
        await vi.advanceTimersByTimeAsync(1);
        expect(reload).toHaveBeenCalledTimes(2);
        cleanup();
        ({ container } = show(label));
        await vi.waitFor(() => expect(container.querySelectorAll('[data-view]')).toHaveLength(1), {
          timeout: 10_000,
        });
        expect(loads.calls()).toBe(3);
        expect(container.querySelector('[role="alert"]')).toBeNull();
        expect(fake.sent('ui_log')).toHaveLength(0);
        expect(sessionStorage.length).toBe(0);
      } finally {
        page.reload = kept;
      }
    },
    20_000,
  );
});
