// The shell transport of the browser host: one WebSocket per page load to the loopback
// server that served the page.
//
// The host puts <meta name="kelvane-bridge" content='{"label","token","page"}'> into every
// view's page; without it the page is not running under the browser host. Frames:
//   page -> host  text   {"id", "cmd", "args"}        a request
//                 text   {"loaded": true}             once the document has loaded
//                 text   {"listening": [names]}       the events it listens for (see listeners.ts)
//                 binary u32le L | {"id","cmd"} | bytes   a request with a raw body
//   host -> page  text   {"id", "ok": value} / {"id", "err": "text"}
//                 text   {"event", "payload"}
//                 text   {"reload": true}
//                 binary u32le L | {"id"} | bytes     a bytes reply (an ArrayBuffer here)
import { Listeners } from './listeners';
import { setTransport, type ResizeDirection, type Transport, type WindowOps } from './transport';

export interface BridgeConfig {
  label: string;
  token: string;
  page: number;
}

/** The part of the WebSocket interface the transport uses (tests pass a fake). */
export interface SocketLike {
  binaryType: string;
  readonly readyState: number;
  send(data: string | ArrayBuffer | Uint8Array): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number; reason: string }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

export interface BrowserTransportOptions {
  /** WebSocket address of the bridge. */
  url: string;
  /** Makes the socket; the browser's WebSocket by default. */
  socket?: (url: string) => SocketLike;
  /** A socket to that address opened earlier, with the frames it has received so far. */
  early?: EarlyBridge;
  /** Reloads the page when the host asks. */
  reload?: () => void;
  /** Calls back once the document has loaded. */
  whenLoaded?: (done: () => void) => void;
}

/** Window operations of this transport: the common set plus those only the grant has. */
export interface BrowserWindowOps extends WindowOps {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  internalToggleMaximize(): Promise<void>;
}

/** Text of the rejection of every request that the closed connection leaves unanswered. */
export const CLOSED_TEXT = 'the connection to the program is closed';

const OPEN = 1;

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

/** A request the entry page sent before the code arrived, until a caller asks for it. */
interface EarlyRequest {
  cmd: string;
  args: string;
  reply: Promise<unknown>;
}

// Events nobody listened for, kept while early requests wait for their callers (bounded:
// a page whose code never asks must not grow without end).
const MAX_KEPT_EVENTS = 64;

/** Reads the host's meta element; null when the page is not served by the browser host. */
export function readBridgeConfig(doc: Document = document): BridgeConfig | null {
  const meta = doc.querySelector('meta[name="kelvane-bridge"]');
  const content = meta?.getAttribute('content');
  if (!content) return null;
  try {
    const c = JSON.parse(content) as Partial<BridgeConfig>;
    if (typeof c.label !== 'string' || typeof c.token !== 'string' || typeof c.page !== 'number') return null;
    return { label: c.label, token: c.token, page: c.page };
  } catch {
    return null;
  }
}

/** The bridge's address on the origin that served the page. */
export function bridgeUrl(config: BridgeConfig, loc: { host: string; protocol: string } = location): string {
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  return `${scheme}//${loc.host}/bridge?view=${encodeURIComponent(config.token)}&page=${config.page}`;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function toBytes(data: ArrayBuffer | ArrayBufferView): Uint8Array {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

function isBytes(x: unknown): x is ArrayBuffer | ArrayBufferView {
  return x instanceof ArrayBuffer || ArrayBuffer.isView(x);
}

/** u32le header length | header | body, as the host reads and writes binary frames. */
export function packBinary(header: object, body: Uint8Array): Uint8Array {
  const head = encoder.encode(JSON.stringify(header));
  const out = new Uint8Array(4 + head.length + body.length);
  new DataView(out.buffer).setUint32(0, head.length, true);
  out.set(head, 4);
  out.set(body, 4 + head.length);
  return out;
}

export function unpackBinary(frame: ArrayBuffer): { header: Record<string, unknown>; body: ArrayBuffer } | null {
  if (frame.byteLength < 4) return null;
  const len = new DataView(frame).getUint32(0, true);
  if (4 + len > frame.byteLength) return null;
  try {
    const header = JSON.parse(decoder.decode(new Uint8Array(frame, 4, len))) as Record<string, unknown>;
    return { header, body: frame.slice(4 + len) };
  } catch {
    return null;
  }
}

export class BrowserTransport implements Transport {
  readonly window: BrowserWindowOps;

  private readonly socket: SocketLike;
  private readonly pending = new Map<number, Pending>();
  // While an early request waits for its caller the host must keep sending every event:
  // the caller may listen for one that came meanwhile (see `kept`).
  private readonly listeners = new Listeners(
    (frame) => this.sendFrame(frame),
    () => !this.closed && this.early.length === 0,
  );
  private readonly queued: (string | Uint8Array)[] = [];
  private readonly reload: () => void;
  private nextId = 1;
  private readonly early: EarlyRequest[] = [];
  private readonly kept: { event: string; payload: unknown }[] = [];
  private closed = false;
  private open = false;
  private loaded = false;

  constructor(
    private readonly config: BridgeConfig,
    options: BrowserTransportOptions,
  ) {
    this.reload = options.reload ?? (() => location.reload());
    const make = options.socket ?? ((url: string) => new WebSocket(url) as unknown as SocketLike);
    const early = options.early;
    this.socket = early ? early.socket : make(options.url);
    this.socket.binaryType = 'arraybuffer';
    this.socket.onopen = () => this.opened();
    this.socket.onmessage = (ev) => this.receive(ev.data);
    this.socket.onclose = () => this.shut();
    this.socket.onerror = () => {};
    if (early) {
      this.adoptEarlyRequests(early);
      // Events of the socket that fired before these handlers existed.
      for (const frame of early.frames.splice(0)) this.receive(frame);
      if (this.socket.readyState === OPEN) this.opened();
      else if (this.socket.readyState > OPEN) this.shut();
    }

    const whenLoaded =
      options.whenLoaded ??
      ((done: () => void) => {
        if (document.readyState === 'complete') done();
        else window.addEventListener('load', () => done(), { once: true });
      });
    whenLoaded(() => {
      if (this.loaded) return;
      this.loaded = true;
      this.listeners.flush();
      if (this.open && !this.closed) this.socket.send('{"loaded":true}');
    });

    const op = (name: string) => async (): Promise<void> => {
      await this.request(`plugin:window|${name}`, {});
    };
    this.window = {
      show: op('show'),
      hide: op('hide'),
      setFocus: op('set_focus'),
      unminimize: op('unminimize'),
      close: op('close'),
      startDragging: op('start_dragging'),
      startResizeDragging: async (direction: ResizeDirection): Promise<void> => {
        await this.request('plugin:window|start_resize_dragging', { value: direction });
      },
      minimize: op('minimize'),
      toggleMaximize: op('toggle_maximize'),
      internalToggleMaximize: op('internal_toggle_maximize'),
    };
  }

  label(): string {
    return this.config.label;
  }

  // The entry page's requests become pending ones of this transport, answered by the frames
  // that follow; the ones it could not send yet go out first once the socket opens.
  private adoptEarlyRequests(early: EarlyBridge): void {
    for (const text of early.requests ?? []) {
      let msg: { id?: unknown; cmd?: unknown; args?: unknown };
      try {
        msg = JSON.parse(text) as typeof msg;
      } catch {
        continue;
      }
      const id = msg.id;
      if (typeof id !== 'number' || typeof msg.cmd !== 'string' || this.pending.has(id)) continue;
      const reply = new Promise<unknown>((resolve, reject) => this.pending.set(id, { resolve, reject }));
      // Nobody may ever ask for it; its failure is then nobody's to report.
      reply.catch(() => {});
      this.early.push({ cmd: msg.cmd, args: JSON.stringify(msg.args ?? {}), reply });
      this.nextId = Math.max(this.nextId, id + 1);
      if (!early.sent) this.queued.push(text);
    }
  }

  // The reply to an identical request the entry page already sent, handed out once.
  private claimEarly(cmd: string, args: Record<string, unknown>): Promise<unknown> | null {
    if (this.early.length === 0) return null;
    let text: string;
    try {
      text = JSON.stringify(args);
    } catch {
      return null;
    }
    const i = this.early.findIndex((e) => e.cmd === cmd && e.args === text);
    if (i < 0) return null;
    const [entry] = this.early.splice(i, 1);
    if (this.early.length === 0) {
      this.kept.length = 0;
      this.listeners.flush();
    }
    return entry.reply;
  }

  private opened(): void {
    if (this.open || this.closed) return;
    this.open = true;
    for (const frame of this.queued.splice(0)) this.socket.send(frame);
    if (this.loaded) this.socket.send('{"loaded":true}');
  }

  /** Args are the command's named arguments, or raw bytes sent as the request's body. */
  request(cmd: string, args: Record<string, unknown> | ArrayBuffer | ArrayBufferView = {}): Promise<unknown> {
    if (!isBytes(args)) {
      const early = this.claimEarly(cmd, args);
      if (early) return early;
    }
    if (this.closed) return Promise.reject(CLOSED_TEXT);
    this.listeners.flush();
    const id = this.nextId++;
    let frame: string | Uint8Array;
    if (isBytes(args)) {
      frame = packBinary({ id, cmd }, toBytes(args));
    } else {
      try {
        frame = JSON.stringify({ id, cmd, args });
      } catch (err) {
        return Promise.reject(err);
      }
    }
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.sendFrame(frame);
    });
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const remove = this.listeners.add(event, handler);
    // Events of this name that came while nobody listened and an early request was still
    // unclaimed: its caller listens before it asks, and must not miss a change meanwhile.
    for (const k of this.kept.filter((k) => k.event === event)) {
      try {
        handler(k.payload);
      } catch (err) {
        console.error(err);
      }
    }
    return Promise.resolve(remove);
  }

  private sendFrame(frame: string | Uint8Array): void {
    if (this.open) this.socket.send(frame);
    else this.queued.push(frame);
  }

  private receive(data: unknown): void {
    if (typeof data === 'string') {
      let msg: Record<string, unknown>;
      try {
        msg = JSON.parse(data) as Record<string, unknown>;
      } catch {
        return;
      }
      if (typeof msg.id === 'number') {
        const p = this.pending.get(msg.id);
        if (!p) return;
        this.pending.delete(msg.id);
        if ('err' in msg) p.reject(msg.err);
        else p.resolve(msg.ok);
      } else if (typeof msg.event === 'string') {
        if (!this.listeners.has(msg.event)) {
          if (this.early.length > 0 && this.kept.length < MAX_KEPT_EVENTS)
            this.kept.push({ event: msg.event, payload: msg.payload });
          return;
        }
        this.listeners.dispatch(msg.event, msg.payload);
      } else if (msg.reload === true) {
        this.reload();
      }
      return;
    }
    if (data instanceof ArrayBuffer) {
      const frame = unpackBinary(data);
      if (!frame || typeof frame.header.id !== 'number') return;
      const p = this.pending.get(frame.header.id);
      if (!p) return;
      this.pending.delete(frame.header.id);
      p.resolve(frame.body);
    }
  }

  private shut(): void {
    if (this.closed) return;
    this.closed = true;
    this.open = false;
    this.queued.length = 0;
    const pending = [...this.pending.values()];
    this.pending.clear();
    for (const p of pending) p.reject(CLOSED_TEXT);
  }
}

/** The bridge connection the entry page opened, with the frames it received meanwhile and
 *  the requests (frame texts) it sends as soon as the socket opens; `sent` once it has. */
export interface EarlyBridge {
  socket: SocketLike & { readonly url?: string };
  frames: unknown[];
  requests?: string[];
  sent?: boolean;
  /** Called by the entry page on every frame and on the socket's close or error. */
  wake?: () => void;
}

/**
 * Makes the browser host's transport the current one when the page was served by the
 * browser host; does nothing otherwise. Returns the transport it installed.
 */
export function installBrowserTransport(
  doc: Document = document,
  early: EarlyBridge | undefined = window.__cvBridge as unknown as EarlyBridge | undefined,
): BrowserTransport | null {
  const config = readBridgeConfig(doc);
  if (!config) return null;
  const url = bridgeUrl(config);
  // The entry page opens the bridge before the code arrives, so its handshake overlaps the
  // download; a socket to any other address is not this page's bridge.
  const adopt = early && early.socket.url === url ? early : undefined;
  if (window.__cvBridge) delete window.__cvBridge;
  const t = new BrowserTransport(config, { url, early: adopt });
  setTransport(t);
  return t;
}
