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

  it('runs the watchdog and opens the bridge from the head before any module, and mounts into a display: contents container', () => {
    expect(inline).toHaveLength(2);
    const scripts = [...doc.querySelectorAll('script')];
    expect(scripts.slice(0, 2)).toEqual(inline);
    for (const s of inline) expect(s.parentElement).toBe(doc.head);
    const app = doc.getElementById('app');
    expect(app?.getAttribute('style')).toBe('display: contents');
    expect(app?.querySelector('script[type="module"]')).not.toBeNull();
    expect(doc.querySelector('link[rel="stylesheet"]')?.getAttribute('href')).toMatch(/base\.css$/);
  });
});

describe('early bridge', () => {
  type Handler = ((e?: { data: unknown }) => void) | null;
  interface Bridge {
    socket: {
      url: string;
      binaryType: string;
      sent: string[];
      onopen: Handler;
      onmessage: Handler;
      onclose: Handler;
      onerror: Handler;
    };
    frames: unknown[];
    requests: string[];
    sent: boolean;
    wake?: () => void;
  }
  function run(meta: string | null) {
    const win: { __cvBridge?: Bridge } = {};
    const document = {
      querySelector: (sel: string) =>
        sel === 'meta[name="kelvane-bridge"]' && meta !== null ? { getAttribute: () => meta } : null,
    };
    class Socket {
      binaryType = 'blob';
      sent: string[] = [];
      onopen: Handler = null;
      onmessage: Handler = null;
      onclose: Handler = null;
      onerror: Handler = null;
      constructor(readonly url: string) {}
      send(data: string) {
        this.sent.push(data);
      }
    }
    const location = { protocol: 'http:', host: '127.0.0.1:47821' };
    new Function('window', 'document', 'location', 'WebSocket', inline[1].textContent!)(
      win,
      document,
      location,
      Socket,
    );
    return win;
  }

  it("opens this page load's bridge and keeps what arrives until the code takes it over", () => {
    const win = run('{"label":"bar-0","token":"a b","page":4}');
    const b = win.__cvBridge!;
    expect(b.socket.url).toBe('ws://127.0.0.1:47821/bridge?view=a%20b&page=4');
    expect(b.socket.binaryType).toBe('arraybuffer');
    b.socket.onmessage!({ data: '{"reload":true}' });
    expect(b.frames).toEqual(['{"reload":true}']);
  });

  it('asks for the settings as soon as the socket opens, and says that it has', () => {
    const b = run('{"label":"bar-0","token":"t","page":1}').__cvBridge!;
    expect(b.sent).toBe(false);
    expect(b.socket.sent).toEqual([]);
    b.socket.onopen!();
    expect(b.socket.sent).toEqual(b.requests);
    expect(b.requests.map((r) => JSON.parse(r))).toEqual([{ id: 1, cmd: 'hub_get', args: { topic: 'settings' } }]);
    expect(b.sent).toBe(true);
  });

  it('wakes whoever waits on every frame and when the socket closes or fails', () => {
    const b = run('{"label":"bar-0","token":"t","page":1}').__cvBridge!;
    b.socket.onmessage!({ data: 'x' }); // nobody waits yet
    const wake = vi.fn();
    b.wake = wake;
    b.socket.onmessage!({ data: '{"id":1,"ok":null}' });
    b.socket.onclose!();
    b.socket.onerror!();
    expect(wake).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['no meta element', null],
    ['a broken one', '{oops'],
  ])('opens nothing with %s', (_n, meta) => {
    expect(run(meta).__cvBridge).toBeUndefined();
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
