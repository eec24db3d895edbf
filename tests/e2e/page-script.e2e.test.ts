// The shell's script interface for plain pages (window.__KELVANE__) as each host compiles it
// in: the browser host's global.js over its WebSocket and the web view host's script over
// chrome.webview. Both share their public part, so one table of cases runs against both, in
// Chromium, with the host's end of the transport played by the test: the web view host
// cannot run here, and the browser host's own end is the setup program's (setup.e2e).
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { CHROMIUM, repo } from './program-support';

const build = process.env.KELVANE_NATIVE_BUILD ?? path.join(repo, 'build/dev');

/** The text of a raw string literal the build generated: what the host serves or injects. */
function compiledText(file: string, fn: string, delimiter: string): string {
  const source = readFileSync(path.join(build, file), 'utf8');
  const at = source.indexOf(`std::string_view ${fn}() {`);
  const open = `R"${delimiter}(`;
  const start = source.indexOf(open, at);
  const end = source.indexOf(`)${delimiter}"`, start);
  if (at < 0 || start < 0 || end < 0) throw new Error(`${fn} not found in ${file}: build the native tree first`);
  return source.slice(start + open.length, end);
}

const ORIGIN = 'http://127.0.0.1:47810'; // every request is answered by the test, none is sent
const LABEL = 'main';
const BODY = `
  <div id="region" data-kelvane-drag-region style="height: 120px">
    <span id="title">Установка</span>
    <button id="button">x</button>
    <div id="no-drag" data-kelvane-no-drag>—</div>
  </div>
  <div id="outside" style="height: 120px">вне</div>`;

type Frame = { id?: number; cmd?: string; args?: unknown };

/** The host's end of one page's transport. */
interface HostEnd {
  /** Requests the page sent, in order. */
  sent: Frame[];
  send(message: object): Promise<void>;
  sendBytes(id: number, bytes: number[]): Promise<void>;
}

interface Host {
  name: string;
  open(context: BrowserContext, page: Page): Promise<HostEnd>;
}

const browserHost: Host = {
  name: 'the browser host',
  async open(context, page) {
    const script = compiledText('src/shell/host/browser/screen_files.cpp', 'global_js', 'KVSCREEN');
    const meta = JSON.stringify({ label: LABEL, token: 'tok', page: 1 }).replaceAll('"', '&quot;');
    await context.route(`${ORIGIN}/__kelvane/global.js`, (r) =>
      r.fulfill({ contentType: 'text/javascript', body: script }),
    );
    await context.route(`${ORIGIN}/`, (r) =>
      r.fulfill({
        contentType: 'text/html',
        body: `<!doctype html><html><head><meta name="kelvane-bridge" content="${meta}"><script src="/__kelvane/global.js"></script></head><body>${BODY}</body></html>`,
      }),
    );
    const sent: Frame[] = [];
    let socket: { send(m: string | Buffer): void } | undefined;
    await context.routeWebSocket(/\/bridge\?/, (ws) => {
      socket = ws;
      ws.onMessage((m) => {
        const frame = JSON.parse(String(m)) as Frame & { loaded?: boolean };
        if (!frame.loaded) sent.push(frame);
      });
    });
    await page.goto(`${ORIGIN}/`);
    await expect.poll(() => socket !== undefined).toBe(true);
    return {
      sent,
      send: async (message) => socket!.send(JSON.stringify(message)),
      // u32le header length, {"id"}, the bytes
      sendBytes: async (id, bytes) => {
        const head = Buffer.from(JSON.stringify({ id }));
        const len = Buffer.alloc(4);
        len.writeUInt32LE(head.length);
        socket!.send(Buffer.concat([len, head, Buffer.from(bytes)]));
      },
    };
  },
};

const webViewHost: Host = {
  name: 'the web view host',
  async open(context, page) {
    const script = compiledText('src/shell/host/webview2/global_script.cpp', 'global_script', 'KVSCRIPT');
    await context.route(`${ORIGIN}/`, (r) =>
      r.fulfill({ contentType: 'text/html', body: `<!doctype html><html><head></head><body>${BODY}</body></html>` }),
    );
    const sent: Frame[] = [];
    await page.exposeFunction('__toHost', (frame: string) => sent.push(JSON.parse(frame) as Frame));
    // chrome.webview as the runtime gives it: postMessage takes the page's text, the host's
    // messages arrive as objects; then the host's view script and this one, in its order.
    await page.addInitScript(() => {
      const w = window as unknown as Record<string, unknown> & { chrome?: Record<string, unknown> };
      const handlers: Array<(ev: { data: unknown }) => void> = [];
      w.__fromHost = (data: unknown) => handlers.forEach((h) => h({ data }));
      w.chrome = w.chrome ?? {};
      w.chrome.webview = {
        postMessage: (frame: string) => (w.__toHost as (f: string) => void)(frame),
        addEventListener: (type: string, h: (ev: { data: unknown }) => void) => {
          if (type === 'message') handlers.push(h);
        },
      };
    });
    await page.addInitScript(`window.__kelvaneWebView=Object.freeze({"label":"${LABEL}"});`);
    await page.addInitScript(script);
    await page.goto(`${ORIGIN}/`);
    const send = (message: object) =>
      page.evaluate((m) => (window as unknown as { __fromHost(m: object): void }).__fromHost(m), message);
    return {
      sent,
      send,
      sendBytes: (id, bytes) => send({ id, bytes: Buffer.from(bytes).toString('base64') }),
    };
  },
};

/** Page-side handles of the interface, for code that runs inside the page. */
type Api = {
  core: { invoke(cmd: string, args?: unknown): Promise<unknown> };
  event: { listen(name: string, h: (e: unknown) => void): Promise<() => void> };
  window: { getCurrentWindow(): Record<string, unknown> & { label: string } };
};
type PageGlobals = { __KELVANE__: Api; __results: Record<string, unknown> };

let browser: Browser;
let context: BrowserContext | undefined;

beforeAll(async () => {
  browser = await chromium.launch(CHROMIUM);
});
afterAll(async () => {
  await browser?.close();
});
afterEach(async () => {
  await context?.close();
  context = undefined;
});

describe.each([browserHost, webViewHost])('the page script of $name', (host) => {
  async function open(): Promise<{ page: Page; end: HostEnd }> {
    context = await browser.newContext({ viewport: { width: 800, height: 400 } });
    const page = await context.newPage();
    // A script that throws never makes the interface: say why at once.
    const failed = new Promise<never>((_, reject) =>
      page.on('pageerror', (e) => reject(new Error(`the page's script failed: ${e.message}`))),
    );
    failed.catch(() => {});
    const end = await host.open(context, page);
    await Promise.race([page.waitForFunction(() => '__KELVANE__' in window), failed]);
    return { page, end };
  }

  /** The request the page sends next after `from` requests, once it has come. */
  async function nextRequest(end: HostEnd, from: number): Promise<Frame> {
    await expect.poll(() => end.sent.length).toBeGreaterThan(from);
    return end.sent[from];
  }

  /** The page's outcome of a call started with `start`, once it has settled. */
  async function outcome(page: Page, key: string): Promise<unknown> {
    await expect.poll(() => page.evaluate((k) => k in (window as unknown as PageGlobals).__results, key)).toBe(true);
    return page.evaluate((k) => (window as unknown as PageGlobals).__results[k], key);
  }

  it.each([
    {
      what: 'a reply',
      args: { n: 1, text: 'ы' },
      reply: { ok: { echoed: [1, 'ы'] } },
      want: { ok: { echoed: [1, 'ы'] } },
    },
    { what: 'no arguments, as {}', args: undefined, reply: { ok: null }, want: { ok: null } },
    {
      what: 'an error, as its text',
      args: {},
      reply: { err: 'нет такой команды' },
      want: { err: 'нет такой команды' },
    },
    { what: 'bytes, as an ArrayBuffer', args: {}, bytes: [0, 1, 254, 255], want: { bytes: [0, 1, 254, 255] } },
  ])('core.invoke sends the command and settles with $what', async ({ args, reply, bytes, want }) => {
    const { page, end } = await open();
    await page.evaluate((a) => {
      const w = window as unknown as PageGlobals;
      w.__results = {};
      const call = a === null ? w.__KELVANE__.core.invoke('echo') : w.__KELVANE__.core.invoke('echo', a);
      call.then(
        (v) => (w.__results.r = v instanceof ArrayBuffer ? { bytes: Array.from(new Uint8Array(v)) } : { ok: v }),
        (e) => (w.__results.r = { err: e }),
      );
    }, args ?? null);
    const frame = await nextRequest(end, 0);
    expect(frame).toEqual({ id: expect.any(Number), cmd: 'echo', args: args ?? {} });
    if (bytes) await end.sendBytes(frame.id!, bytes);
    else await end.send({ id: frame.id, ...reply });
    expect(await outcome(page, 'r')).toEqual(want);
  });

  it('replies settle the request they answer, whatever their order', async () => {
    const { page, end } = await open();
    await page.evaluate(() => {
      const w = window as unknown as PageGlobals;
      w.__results = {};
      for (const k of ['a', 'b']) w.__KELVANE__.core.invoke(k).then((v) => (w.__results[k] = v));
    });
    await nextRequest(end, 1);
    const [a, b] = end.sent;
    await end.send({ id: b.id, ok: 'for b' });
    await end.send({ id: a.id, ok: 'for a' });
    expect(a.id).not.toBe(b.id);
    expect([await outcome(page, 'a'), await outcome(page, 'b')]).toEqual(['for a', 'for b']);
  });

  it('event.listen hands { event, payload } to its handler until it stops listening', async () => {
    const { page, end } = await open();
    await page.evaluate(async () => {
      const w = window as unknown as PageGlobals & { __got: Record<string, unknown[]>; __stop: () => void };
      w.__got = { stopped: [], kept: [] };
      w.__stop = await w.__KELVANE__.event.listen('tick', (e) => w.__got.stopped.push(e));
      await w.__KELVANE__.event.listen('tick', (e) => w.__got.kept.push(e));
    });
    const got = () => page.evaluate(() => (window as unknown as { __got: Record<string, unknown[]> }).__got);
    await end.send({ event: 'other', payload: 0 });
    await end.send({ event: 'tick', payload: { n: 1 } });
    await expect.poll(() => got().then((g) => g.kept.length)).toBe(1);
    await page.evaluate(() => (window as unknown as { __stop: () => void }).__stop());
    await end.send({ event: 'tick', payload: { n: 2 } });
    await expect.poll(() => got().then((g) => g.kept.length)).toBe(2);
    expect(await got()).toEqual({
      stopped: [{ event: 'tick', payload: { n: 1 } }],
      kept: [
        { event: 'tick', payload: { n: 1 } },
        { event: 'tick', payload: { n: 2 } },
      ],
    });
  });

  it('the current window has its label and each operation is its window command', async () => {
    const { page, end } = await open();
    expect(
      await page.evaluate(() => (window as unknown as PageGlobals).__KELVANE__.window.getCurrentWindow().label),
    ).toBe(LABEL);
    const ops: [string, string][] = [
      ['show', 'show'],
      ['hide', 'hide'],
      ['minimize', 'minimize'],
      ['close', 'close'],
      ['setFocus', 'set_focus'],
      ['startDragging', 'start_dragging'],
      ['toggleMaximize', 'toggle_maximize'],
    ];
    await page.evaluate(() => ((window as unknown as PageGlobals).__results = {}));
    for (const [i, [op, cmd]] of ops.entries()) {
      await page.evaluate((o) => {
        const w = window as unknown as PageGlobals;
        const current = w.__KELVANE__.window.getCurrentWindow() as unknown as Record<string, () => Promise<unknown>>;
        current[o]().then((v) => (w.__results[o] = v === undefined ? 'undefined' : v));
      }, op);
      const frame = await nextRequest(end, i);
      expect(frame, op).toEqual({ id: expect.any(Number), cmd: `plugin:window|${cmd}`, args: {} });
      await end.send({ id: frame.id, ok: { ignored: true } });
      expect(await outcome(page, op), op).toBe('undefined');
    }
  });

  it('a press in a drag region drags and a double click toggles maximise; its controls and the rest do not', async () => {
    const { page, end } = await open();
    const cmds = (from: number) => end.sent.slice(from).map((f) => f.cmd);
    await page.click('#title');
    await expect.poll(() => cmds(0)).toEqual(['plugin:window|start_dragging']);
    await page.dblclick('#title');
    await expect
      .poll(() => cmds(1))
      .toEqual(['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']);
    // Nothing of these may send: a press that does comes before the last one's request.
    const before = end.sent.length;
    await page.click('#button');
    await page.click('#no-drag');
    await page.click('#outside');
    await page.click('#title', { button: 'right' });
    await page.click('#title');
    await expect.poll(() => cmds(before).length).toBeGreaterThan(0);
    expect(cmds(before)).toEqual(['plugin:window|start_dragging']);
  });
});
