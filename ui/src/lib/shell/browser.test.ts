import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BrowserTransport,
  CLOSED_TEXT,
  bridgeUrl,
  installBrowserTransport,
  packBinary,
  readBridgeConfig,
  unpackBinary,
  type SocketLike,
} from './browser';
import { setTransport, transport } from './transport';
import { subscribeTopic } from '../ipc';

class FakeSocket implements SocketLike {
  static last: FakeSocket | null = null;
  binaryType = 'blob';
  readyState = 0;
  sent: (string | Uint8Array)[] = [];
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  onerror: SocketLike['onerror'] = null;

  constructor(readonly url: string) {
    FakeSocket.last = this;
  }
  send(data: string | Uint8Array): void {
    if (this.readyState !== 1) throw new Error('send before open');
    this.sent.push(data);
  }
  close(): void {
    this.drop(1000);
  }
  // test side
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  deliver(data: string | ArrayBuffer): void {
    this.onmessage?.({ data });
  }
  drop(code: number): void {
    this.readyState = 3;
    this.onclose?.({ code, reason: '' });
  }
  json(): unknown[] {
    return this.sent.filter((s): s is string => typeof s === 'string').map((s) => JSON.parse(s));
  }
}

const config = { label: 'bar-0', token: 'tok', page: 3 };

function make(opts: { loaded?: boolean; reload?: () => void } = {}) {
  let markLoaded: () => void = () => {};
  const t = new BrowserTransport(config, {
    url: 'ws://127.0.0.1:1/bridge',
    socket: (url) => new FakeSocket(url),
    reload: opts.reload,
    whenLoaded: (done) => {
      markLoaded = done;
      if (opts.loaded) done();
    },
  });
  return { t, s: FakeSocket.last!, loaded: () => markLoaded() };
}

function bytesReply(id: number, body: number[]): ArrayBuffer {
  const frame = packBinary({ id }, new Uint8Array(body));
  return frame.buffer.slice(frame.byteOffset, frame.byteOffset + frame.byteLength) as ArrayBuffer;
}

afterEach(() => {
  setTransport(null);
  document.head.replaceChildren();
});

describe('BrowserTransport requests', () => {
  it('queues until the socket opens, then pairs every reply with its request by id', async () => {
    const { t, s } = make();
    const a = t.request('echo', { v: 1 });
    const b = t.request('echo_bytes', {});
    const c = t.request('fail', {});
    expect(s.sent).toHaveLength(0);
    s.open();
    expect(s.json()).toEqual([
      { id: 1, cmd: 'echo', args: { v: 1 } },
      { id: 2, cmd: 'echo_bytes', args: {} },
      { id: 3, cmd: 'fail', args: {} },
    ]);
    // answered out of order
    s.deliver(JSON.stringify({ id: 3, err: 'Не удалось: "x"' }));
    s.deliver(bytesReply(2, [0, 255, 7]));
    s.deliver(JSON.stringify({ id: 1, ok: { v: 1 } }));
    await expect(a).resolves.toEqual({ v: 1 });
    const bytes = await b;
    expect(bytes).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(bytes as ArrayBuffer)]).toEqual([0, 255, 7]);
    await expect(c).rejects.toBe('Не удалось: "x"');
  });

  it('resolves null replies and ignores replies nobody waits for', async () => {
    const { t, s } = make();
    s.open();
    const p = t.request('hub_get', { topic: 'x' });
    s.deliver(JSON.stringify({ id: 99, ok: 'stray' }));
    s.deliver('not json');
    s.deliver(JSON.stringify({ id: 1, ok: null }));
    await expect(p).resolves.toBeNull();
  });

  it('sends raw bytes as a binary frame', () => {
    const { t, s } = make();
    s.open();
    void t.request('upload', new Uint8Array([1, 2, 3]));
    const frame = s.sent[0] as Uint8Array;
    expect(frame).toBeInstanceOf(Uint8Array);
    const copy = frame.buffer.slice(frame.byteOffset, frame.byteOffset + frame.byteLength) as ArrayBuffer;
    const parsed = unpackBinary(copy)!;
    expect(parsed.header).toEqual({ id: 1, cmd: 'upload' });
    expect([...new Uint8Array(parsed.body)]).toEqual([1, 2, 3]);
  });

  it('rejects what is pending, and everything later, once the connection closes', async () => {
    const { t, s } = make();
    s.open();
    const p = t.request('slow', {});
    s.drop(4001);
    await expect(p).rejects.toBe(CLOSED_TEXT);
    await expect(t.request('later', {})).rejects.toBe(CLOSED_TEXT);
    expect(s.sent).toHaveLength(1);
  });

  it('sends the window operations as built-in commands of the calling window', async () => {
    const { t, s } = make();
    s.open();
    const ops = [
      [t.window.show, 'plugin:window|show'],
      [t.window.hide, 'plugin:window|hide'],
      [t.window.setFocus, 'plugin:window|set_focus'],
      [t.window.unminimize, 'plugin:window|unminimize'],
      [t.window.close, 'plugin:window|close'],
      [t.window.startDragging, 'plugin:window|start_dragging'],
      [t.window.minimize, 'plugin:window|minimize'],
      [t.window.toggleMaximize, 'plugin:window|toggle_maximize'],
      [t.window.internalToggleMaximize, 'plugin:window|internal_toggle_maximize'],
    ] as const;
    const done = ops.map(([op]) => op());
    ops.forEach(([, cmd], i) => {
      expect(s.json()[i]).toEqual({ id: i + 1, cmd, args: {} });
      s.deliver(JSON.stringify({ id: i + 1, ok: null }));
    });
    await Promise.all(done);
    const resize = t.window.startResizeDragging('SouthEast');
    expect(s.json().at(-1)).toEqual({
      id: ops.length + 1,
      cmd: 'plugin:window|start_resize_dragging',
      args: { value: 'SouthEast' },
    });
    s.deliver(JSON.stringify({ id: ops.length + 1, ok: null }));
    await resize;
  });
});

describe('BrowserTransport events and page life', () => {
  it('delivers events to the listeners of that name until they unlisten', async () => {
    const { t, s } = make();
    s.open();
    const got: unknown[] = [];
    const handler = (p: unknown) => got.push(p);
    const un1 = await t.listen('settings', handler);
    const un2 = await t.listen('settings', handler); // a second registration is a second listener
    await t.listen('other', () => got.push('wrong'));
    s.deliver(JSON.stringify({ event: 'settings', payload: { a: 1 } }));
    expect(got).toEqual([{ a: 1 }, { a: 1 }]);
    un1();
    s.deliver(JSON.stringify({ event: 'settings', payload: null }));
    expect(got).toEqual([{ a: 1 }, { a: 1 }, null]);
    un2();
    un2(); // twice is harmless
    s.deliver(JSON.stringify({ event: 'settings', payload: 2 }));
    expect(got).toHaveLength(3);
  });

  it('tells the host which events it listens for, after each burst and before any later request', async () => {
    const { t, s } = make();
    s.open();
    const listening = [t.listen('media', () => {}), t.listen('media', () => {}), t.listen('bar-css', () => {})];
    const [un1] = await Promise.all(listening); // the burst is one frame
    // A request made right after a listener follows its frame.
    const un3 = t.listen('volume', () => {});
    void t.request('hub_get', { topic: 'volume' });
    await Promise.resolve();
    un1(); // media still has a listener: the set is the same, nothing is sent
    await Promise.resolve();
    (await un3)();
    await Promise.resolve();
    expect(s.json()).toEqual([
      { listening: ['bar-css', 'media'] },
      { listening: ['bar-css', 'media', 'volume'] },
      { id: 1, cmd: 'hub_get', args: { topic: 'volume' } },
      { listening: ['bar-css', 'media'] },
    ]);
  });

  it('keeps delivering when one listener throws', async () => {
    const { t, s } = make();
    s.open();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const got: unknown[] = [];
    await t.listen('e', () => {
      throw new Error('boom');
    });
    await t.listen('e', (p) => got.push(p));
    s.deliver(JSON.stringify({ event: 'e', payload: 1 }));
    expect(got).toEqual([1]);
    expect(spy).toHaveBeenCalledOnce();
    spy.mockRestore();
  });

  it.each([
    ['loaded before the socket opens', true],
    ['loaded after the socket opens', false],
  ])('reports the finished load exactly once (%s)', (_name, loadedFirst) => {
    const { s, loaded } = make({ loaded: false });
    if (loadedFirst) loaded();
    s.open();
    if (!loadedFirst) loaded();
    loaded();
    expect(s.json().filter((m) => (m as { loaded?: boolean }).loaded === true)).toHaveLength(1);
  });

  it('reloads the page when the host asks', () => {
    const reload = vi.fn();
    const { s } = make({ reload });
    s.open();
    s.deliver(JSON.stringify({ reload: true }));
    expect(reload).toHaveBeenCalledOnce();
  });

  it('knows its label without asking', () => {
    expect(make().t.label()).toBe('bar-0');
  });
});

describe('taking over the socket the entry page opened', () => {
  it.each([
    ['still connecting', 0],
    ['open', 1],
    ['already closed', 3],
  ])('works when it is %s', async (_name, readyState) => {
    const early = new FakeSocket('ws://127.0.0.1:1/bridge');
    early.readyState = readyState;
    const reload = vi.fn();
    const made: string[] = [];
    const t = new BrowserTransport(config, {
      url: early.url,
      socket: (url) => {
        made.push(url);
        return new FakeSocket(url);
      },
      early: { socket: early, frames: ['{"event":"nobody","payload":1}', '{"reload":true}'] },
      reload,
      whenLoaded: (done) => done(),
    });
    expect(made).toEqual([]);
    expect(early.binaryType).toBe('arraybuffer');
    expect(reload).toHaveBeenCalledTimes(1); // what came before is handled, once
    const reply = t.request('hub_get', { topic: 'settings' });
    if (readyState === 3) {
      await expect(reply).rejects.toBe(CLOSED_TEXT);
      return;
    }
    if (readyState === 0) {
      expect(early.sent).toEqual([]);
      early.open();
    }
    expect(early.json()).toEqual([
      ...(readyState === 0 ? [{ id: 1, cmd: 'hub_get', args: { topic: 'settings' } }, { loaded: true }] : []),
      ...(readyState === 1 ? [{ loaded: true }, { id: 1, cmd: 'hub_get', args: { topic: 'settings' } }] : []),
    ]);
    early.deliver('{"id":1,"ok":{"accent":"sky"}}');
    await expect(reply).resolves.toEqual({ accent: 'sky' });
  });
});

describe("the entry page's early requests", () => {
  const ASK = '{"id":1,"cmd":"hub_get","args":{"topic":"settings"}}';

  function takeOver(readyState: number, frames: unknown[], sent: boolean) {
    const early = new FakeSocket('ws://127.0.0.1:1/bridge');
    early.readyState = readyState;
    const t = new BrowserTransport(config, {
      url: early.url,
      early: { socket: early, frames, requests: [ASK], sent },
      whenLoaded: () => {},
    });
    return { t, early };
  }

  it('hands the reply to the first identical request, once, without asking again', async () => {
    const { t, early } = takeOver(1, ['{"id":1,"ok":{"accent":"sky"}}'], true);
    await expect(t.request('hub_get', { topic: 'settings' })).resolves.toEqual({ accent: 'sky' });
    const again = t.request('hub_get', { topic: 'settings' });
    const other = t.request('hub_get', { topic: 'media' });
    expect(early.json()).toEqual([
      { id: 2, cmd: 'hub_get', args: { topic: 'settings' } },
      { id: 3, cmd: 'hub_get', args: { topic: 'media' } },
    ]);
    early.deliver('{"id":2,"ok":{"accent":"red"}}');
    await expect(again).resolves.toEqual({ accent: 'red' });
    early.deliver('{"id":3,"ok":null}');
    await expect(other).resolves.toBeNull();
  });

  it('answers the caller when the reply comes after the take-over, error replies included', async () => {
    const { t, early } = takeOver(1, [], true);
    const reply = t.request('hub_get', { topic: 'settings' });
    early.deliver('{"id":1,"err":"no hub"}');
    await expect(reply).rejects.toBe('no hub');
    expect(early.json()).toEqual([]);
  });

  it('sends what the entry page could not send yet first, once the socket opens', () => {
    const { t, early } = takeOver(0, [], false);
    void t.request('ping', {});
    early.open();
    expect(early.sent[0]).toBe(ASK);
    expect(early.json()).toEqual([JSON.parse(ASK), { id: 2, cmd: 'ping', args: {} }]);
  });

  it('rejects an unclaimed early request quietly when the connection closes, and its caller later', async () => {
    const { t, early } = takeOver(1, [], true);
    early.drop(1006);
    await new Promise((r) => setTimeout(r, 0)); // an unhandled rejection would fail the run
    await expect(t.request('hub_get', { topic: 'settings' })).rejects.toBe(CLOSED_TEXT);
  });

  it('keeps events nobody listened for until the early reply is claimed, for the first listener', async () => {
    const frames = [
      '{"id":1,"ok":{"accent":"sky"}}',
      '{"event":"settings","payload":{"accent":"red"}}',
      '{"event":"media","payload":1}',
    ];
    const { t, early } = takeOver(1, frames, true);
    setTransport(t);
    const seen: unknown[] = [];
    subscribeTopic('settings', (v) => seen.push(v));
    await new Promise((r) => setTimeout(r, 0));
    // The change that followed the stored value wins over it, as with a live subscription.
    expect(seen).toEqual([{ accent: 'red' }]);
    // No request went out (the reply was the early one's); the host hears which events the
    // page listens for only once that reply is claimed, and until then sends them all.
    expect(early.json()).toEqual([{ listening: ['settings'] }]);
    // Once claimed, nothing more is kept: a later listener sees only later events.
    early.deliver('{"event":"media","payload":2}');
    const media: unknown[] = [];
    await t.listen('media', (p) => media.push(p));
    early.deliver('{"event":"media","payload":3}');
    expect(media).toEqual([3]);
  });
});

describe('installing under the browser host', () => {
  function addMeta(content: string) {
    const meta = document.createElement('meta');
    meta.name = 'kelvane-bridge';
    meta.setAttribute('content', content);
    document.head.appendChild(meta);
  }

  it('reads the bridge meta element, and only a well-formed one', () => {
    expect(readBridgeConfig()).toBeNull();
    addMeta('{"label":"x"}');
    expect(readBridgeConfig()).toBeNull();
    document.head.replaceChildren();
    addMeta('{oops');
    expect(readBridgeConfig()).toBeNull();
    document.head.replaceChildren();
    addMeta(JSON.stringify(config));
    expect(readBridgeConfig()).toEqual(config);
  });

  it('builds the bridge address from the serving origin', () => {
    expect(bridgeUrl({ label: 'a', token: 'a b', page: 7 }, { host: '127.0.0.1:47821', protocol: 'http:' })).toBe(
      'ws://127.0.0.1:47821/bridge?view=a%20b&page=7',
    );
  });

  it('installs itself as the current transport only when the meta element is there', () => {
    expect(installBrowserTransport()).toBeNull();
    expect(() => transport()).toThrow();
    const sockets: string[] = [];
    const Original = globalThis.WebSocket;
    globalThis.WebSocket = class {
      binaryType = '';
      readyState = 0;
      constructor(url: string) {
        sockets.push(url);
      }
      send() {}
      close() {}
    } as unknown as typeof WebSocket;
    try {
      addMeta(JSON.stringify(config));
      const t = installBrowserTransport();
      expect(t).not.toBeNull();
      expect(transport()).toBe(t);
      expect(transport().label()).toBe('bar-0');
      expect(sockets).toEqual([`ws://${location.host}/bridge?view=tok&page=3`]);
    } finally {
      globalThis.WebSocket = Original;
    }
  });

  it("takes the entry page's socket only when it is this page load's bridge", () => {
    addMeta(JSON.stringify(config));
    const Original = globalThis.WebSocket;
    const sockets: string[] = [];
    globalThis.WebSocket = class extends FakeSocket {
      constructor(url: string) {
        super(url);
        sockets.push(url);
      }
    } as unknown as typeof WebSocket;
    try {
      const mine = new FakeSocket(`ws://${location.host}/bridge?view=tok&page=3`);
      window.__cvBridge = { socket: mine as unknown as WebSocket, frames: [] };
      installBrowserTransport();
      expect(sockets).toEqual([]);
      expect(mine.onmessage).not.toBeNull();
      expect(window.__cvBridge).toBeUndefined();

      const other = new FakeSocket(`ws://${location.host}/bridge?view=tok&page=2`);
      window.__cvBridge = { socket: other as unknown as WebSocket, frames: [] };
      installBrowserTransport();
      expect(sockets).toEqual([`ws://${location.host}/bridge?view=tok&page=3`]);
      expect(other.onmessage).toBeNull();
    } finally {
      globalThis.WebSocket = Original;
      delete window.__cvBridge;
    }
  });
});
