import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/svelte';
import { setTransport } from '../../lib/shell/transport';
import { page } from '../../lib/page';
import { FakeTransport, flush } from '../../test/fake-transport';
import ErrorView from './ErrorView.svelte';
import { boot } from './boot';

// jsdom has no ResizeObserver; the popup view, mounted below, watches its card with one.
globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof ResizeObserver;

let reload: ReturnType<typeof vi.spyOn>;
let target: HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  reload = vi.spyOn(page, 'reload').mockImplementation(() => {});
  target = document.createElement('div');
  document.body.append(target);
  delete window.__cvReady;
  delete window.__cvTestFail;
});

afterEach(() => {
  vi.useRealTimers();
  reload.mockRestore();
  target.remove();
  delete window.__cvTestFail;
  setTransport(null);
});

describe('ErrorView', () => {
  it('draws nothing and reloads after 1500 ms', () => {
    const { container } = render(ErrorView);
    expect(container.textContent).toBe('');
    vi.advanceTimersByTime(1499);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('cancels the reload when it goes away first', () => {
    const { unmount } = render(ErrorView);
    vi.advanceTimersByTime(1000);
    unmount();
    vi.advanceTimersByTime(10_000);
    expect(reload).not.toHaveBeenCalled();
  });
});

describe('boot', () => {
  // The popup view's code is transformed on its first import, which takes seconds on a loaded
  // machine: the case may run as long as its wait for the view.
  it('mounts the root view, which marks the page ready', async () => {
    setTransport(new FakeTransport('popup'));
    await boot(target);
    expect(window.__cvReady).toBe(true);
    // the view's own code arrives as a chunk of its own
    await vi.waitFor(() => expect(target.querySelector('[data-view="popup"]')).not.toBeNull(), { timeout: 30_000 });
    vi.advanceTimersByTime(10_000);
    expect(reload).not.toHaveBeenCalled();
  }, 40_000);

  it('asks for the settings while the root view code is still loading', async () => {
    // Fresh modules: the page's settings store subscribes once per page.
    vi.resetModules();
    const fresh = await import('./boot');
    const freshTransport = await import('../../lib/shell/transport');
    const t = new FakeTransport('desktop-0');
    freshTransport.setTransport(t);
    const never = new Promise<never>(() => {});
    void fresh.boot(target, () => never);
    await flush();
    expect(t.requests.filter((r) => r.cmd === 'hub_get').map((r) => r.args)).toEqual([{ topic: 'settings' }]);
    expect(window.__cvReady).toBeUndefined();
    freshTransport.setTransport(null);
  });

  it.each([
    ['the root view code fails to load', () => Promise.reject(new Error('Failed to fetch')), undefined],
    ['the test switch makes the route fail', undefined, 'route'],
  ])('shows ErrorView when %s', async (_name, load, testFail) => {
    setTransport(new FakeTransport('bar-0'));
    window.__cvTestFail = testFail;
    await boot(target, load);
    await flush();
    expect(window.__cvReady).toBeUndefined();
    expect(target.textContent).toBe('');
    expect(document.title).not.toBe('Kelvane'); // not the fallback document
    vi.advanceTimersByTime(1500);
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
