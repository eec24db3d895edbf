import { afterEach, describe, expect, it } from 'vitest';
import { WebViewTransport, base64ToBuffer, bytesToBase64, installWebViewTransport, type WebViewLike } from './webview';
import { setTransport, transport } from './transport';

// window.chrome.webview as the host gives it: messages the page posts are kept, and the
// host's messages arrive as objects (PostWebMessageAsJson).
class FakeWebView implements WebViewLike {
  posted: unknown[] = [];
  private listeners: ((ev: { data: unknown }) => void)[] = [];
  postMessage(message: unknown): void {
    this.posted.push(message);
  }
  addEventListener(_type: 'message', listener: (ev: { data: unknown }) => void): void {
    this.listeners.push(listener);
  }
  // host side
  deliver(data: unknown): void {
    for (const l of this.listeners) l({ data });
  }
  requests(): { id: number; cmd: string; args?: unknown; bytes?: string }[] {
    return this.posted
      .map((p) => JSON.parse(p as string) as { id?: number })
      .filter((m): m is { id: number; cmd: string } => typeof m.id === 'number');
  }
}

function make(firstId = 1) {
  const w = new FakeWebView();
  let markLoaded = () => {};
  const t = new WebViewTransport(w, 'desktop-0', { firstId, whenLoaded: (done) => (markLoaded = done) });
  return { t, w, loaded: () => markLoaded() };
}

afterEach(() => {
  setTransport(null);
  delete (window as unknown as { chrome?: unknown }).chrome;
  delete (window as unknown as { __kelvaneWebView?: unknown }).__kelvaneWebView;
});

describe('WebViewTransport requests', () => {
  it('pairs every reply with its request by id, in any order', async () => {
    const { t, w } = make();
    const a = t.request('settings_get', { v: [1, 'я'] });
    const b = t.request('file_icon', { path: 'C:\\x.exe' });
    const c = t.request('fail', {});
    expect(w.requests()).toEqual([
      { id: 1, cmd: 'settings_get', args: { v: [1, 'я'] } },
      { id: 2, cmd: 'file_icon', args: { path: 'C:\\x.exe' } },
      { id: 3, cmd: 'fail', args: {} },
    ]);
    w.deliver({ id: 3, err: 'Command fail not found' });
    w.deliver({ id: 2, bytes: bytesToBase64(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255])) });
    w.deliver({ id: 1, ok: { v: 1 } });
    await expect(a).resolves.toEqual({ v: 1 });
    const png = await b;
    expect(png).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(png as ArrayBuffer)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0, 255]);
    await expect(c).rejects.toBe('Command fail not found');
  });

  it('resolves a null reply, an empty byte reply, and reads replies given as text too', async () => {
    const { t, w } = make();
    const a = t.request('hub_get', { topic: 'x' });
    const b = t.request('media_thumbnail', {});
    const c = t.request('x', {});
    w.deliver({ id: 1, ok: null });
    w.deliver({ id: 2, bytes: '' });
    w.deliver(JSON.stringify({ id: 3, ok: 5 }));
    await expect(a).resolves.toBeNull();
    expect(((await b) as ArrayBuffer).byteLength).toBe(0);
    await expect(c).resolves.toBe(5);
  });

  it('sends raw bytes as base64 the host decodes', () => {
    const { t, w } = make();
    void t.request('upload', new Uint8Array([0, 1, 254, 255]));
    const [req] = w.requests();
    expect(req).toEqual({ id: 1, cmd: 'upload', bytes: 'AAH+/w==' });
    // Larger than one slice of the encoder, every byte value.
    const big = new Uint8Array(40000).map((_, i) => (i * 7) & 255);
    expect(new Uint8Array(base64ToBuffer(bytesToBase64(big)))).toEqual(big);
  });

  it('drops a reply for a load of the page before, and answers are taken once', async () => {
    const before = make(41);
    void before.t.request('slow', {});
    // The page reloads: a new load numbers its requests anew, from another start.
    const after = make(9000);
    const p = after.t.request('hub_get', { topic: 'settings' });
    let settled = false;
    void p.then(() => (settled = true));
    after.w.deliver({ id: 41, ok: 'for the page before' });
    after.w.deliver({ id: 1, ok: 'nobody asked' });
    await Promise.resolve();
    expect(settled).toBe(false);
    after.w.deliver({ id: 9000, ok: { theme: 'dark' } });
    after.w.deliver({ id: 9000, ok: 'a second answer' });
    await expect(p).resolves.toEqual({ theme: 'dark' });
  });

  it('starts each load at its own random id', () => {
    const views = [new FakeWebView(), new FakeWebView()];
    for (const w of views) void new WebViewTransport(w, 'a', { whenLoaded: () => {} }).request('x', {});
    const [a, b] = views.map((w) => w.requests()[0].id);
    expect(Number.isSafeInteger(a) && a > 0).toBe(true);
    expect(a).not.toBe(b);
  });

  it('says once the document has loaded', () => {
    const { w, loaded } = make();
    expect(w.posted).toEqual([]);
    loaded();
    expect(w.posted).toEqual(['{"loaded":true}']);
  });

  it('rejects a request whose arguments cannot be written, and keeps working', async () => {
    const { t, w } = make();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(t.request('x', cyclic)).rejects.toBeInstanceOf(TypeError);
    const p = t.request('y', {});
    w.deliver({ id: 2, ok: true });
    await expect(p).resolves.toBe(true);
  });
});

describe('WebViewTransport events', () => {
  it('tells the host which events it listens for, before any later request', async () => {
    const { t, w } = make(5);
    const stop = t.listen('sys-stats', () => {});
    void t.listen('media', () => {});
    void t.request('hub_get', { topic: 'media' });
    (await stop)();
    await Promise.resolve();
    expect(w.posted.map((m) => JSON.parse(m as string))).toEqual([
      { listening: ['media', 'sys-stats'] },
      { id: 5, cmd: 'hub_get', args: { topic: 'media' } },
      { listening: ['media'] },
    ]);
  });

  it('delivers events to every listener until it stops listening', async () => {
    const { t, w } = make();
    const got: unknown[] = [];
    const stop = await t.listen('settings', (p) => got.push(['a', p]));
    await t.listen('settings', (p) => got.push(['b', p]));
    await t.listen('other', () => got.push('wrong'));
    w.deliver({ event: 'settings', payload: { bar: 1 } });
    stop();
    w.deliver({ event: 'settings', payload: 2 });
    w.deliver({ event: 'nobody', payload: 3 });
    w.deliver('not json');
    w.deliver(7);
    expect(got).toEqual([
      ['a', { bar: 1 }],
      ['b', { bar: 1 }],
      ['b', 2],
    ]);
  });

  it('keeps delivering after a listener throws', async () => {
    const { t, w } = make();
    const got: unknown[] = [];
    const orig = console.error;
    console.error = () => {};
    try {
      await t.listen('e', () => {
        throw new Error('boom');
      });
      await t.listen('e', (p) => got.push(p));
      w.deliver({ event: 'e', payload: 1 });
    } finally {
      console.error = orig;
    }
    expect(got).toEqual([1]);
  });

  it('runs window operations as the built-in window commands', async () => {
    const { t, w } = make();
    const done = t.window.close();
    expect(w.requests()).toEqual([{ id: 1, cmd: 'plugin:window|close', args: {} }]);
    w.deliver({ id: 1, ok: null });
    await expect(done).resolves.toBeUndefined();
  });
});

describe('installWebViewTransport', () => {
  it('installs only inside the web view, with the label the host gave', () => {
    expect(installWebViewTransport()).toBeNull();
    const fake = new FakeWebView();
    (window as unknown as { chrome: unknown }).chrome = { webview: fake };
    expect(installWebViewTransport()).toBeNull(); // no label from the host: not our page
    (window as unknown as { __kelvaneWebView: unknown }).__kelvaneWebView = { label: 'popup' };
    const t = installWebViewTransport();
    expect(t).not.toBeNull();
    expect(transport()).toBe(t);
    expect(transport().label()).toBe('popup');
  });
});
