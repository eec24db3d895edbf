// The entry page as it ships: its structure and the watchdog that reloads a page whose
// code never started.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const html = readFileSync(join(import.meta.dirname, '..', 'index.html'), 'utf8');
const doc = new DOMParser().parseFromString(html, 'text/html');
const inline = [...doc.querySelectorAll('script:not([src])')];

describe('entry page', () => {
  it('has the language, character set, viewport and title', () => {
    expect(doc.documentElement.lang).toBe('ru');
    expect(doc.querySelector('meta[charset]')?.getAttribute('charset')).toBe('utf-8');
    expect(doc.querySelector('meta[name="viewport"]')?.getAttribute('content')).toBe(
      'width=device-width, initial-scale=1',
    );
    expect(doc.title).toBe('Kelvane');
  });

  it('runs the watchdog from the head before any module, and mounts into a display: contents container', () => {
    expect(inline).toHaveLength(1);
    const scripts = [...doc.querySelectorAll('script')];
    expect(scripts[0]).toBe(inline[0]);
    expect(inline[0].parentElement).toBe(doc.head);
    const app = doc.getElementById('app');
    expect(app?.getAttribute('style')).toBe('display: contents');
    expect(app?.querySelector('script[type="module"]')).not.toBeNull();
    expect(doc.querySelector('link[rel="stylesheet"]')?.getAttribute('href')).toMatch(/base\.css$/);
  });
});

describe('watchdog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function arm(ready: boolean | undefined) {
    const win: { __cvReady?: boolean } = {};
    const location = { reload: vi.fn() };
    new Function('window', 'location', 'setTimeout', inline[0].textContent!)(win, location, setTimeout);
    return { win, reload: location.reload, setReady: () => (win.__cvReady = ready) };
  }

  it('reloads after 5000 ms, once, when the page never became ready', () => {
    const { reload } = arm(undefined);
    vi.advanceTimersByTime(4999);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reload).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60_000);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('does nothing when the page became ready in time', () => {
    const { reload, setReady } = arm(true);
    vi.advanceTimersByTime(4000);
    setReady();
    vi.advanceTimersByTime(60_000);
    expect(reload).not.toHaveBeenCalled();
  });
});
