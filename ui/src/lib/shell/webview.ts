// The shell transport of the Windows program's own web view (WebView2): messages through
// window.chrome.webview, which only that host provides.
//
// The host tells the page its label before any script runs, as
// window.__kelvaneWebView = {"label": "..."}. Messages:
//   page -> host  postMessage(text)  {"id", "cmd", "args"}         a request
//                                    {"id", "cmd", "bytes": b64}   a request with a raw body
//                                    {"loaded": true}              once the document has loaded
//                                    {"listening": [names]}        the events it listens for
//   host -> page  message event, data an object:
//                 {"id", "ok": value} / {"id", "err": "text"} / {"id", "bytes": b64}
//                 {"event", "payload"}
// A reply whose id this page load did not send is dropped: the host drops those meant for an
// older load of the page, and each load numbers its requests from a random start, so a late
// reply to the load before can never be taken for one of this load.
import { Listeners } from './listeners';
import { setTransport, type ResizeDirection, type Transport } from './transport';
import type { BrowserWindowOps } from './browser';

/** The part of window.chrome.webview the transport uses (tests pass a fake). */
export interface WebViewLike {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (ev: { data: unknown }) => void): void;
}

export interface WebViewTransportOptions {
  /** Calls back once the document has loaded. */
  whenLoaded?: (done: () => void) => void;
  /** The id of the first request (tests); a random one by default. */
  firstId?: number;
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

function toBytes(data: ArrayBuffer | ArrayBufferView): Uint8Array {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

function isBytes(x: unknown): x is ArrayBuffer | ArrayBufferView {
  return x instanceof ArrayBuffer || ArrayBuffer.isView(x);
}

export function bytesToBase64(bytes: Uint8Array): string {
  let text = '';
  // In slices: String.fromCharCode takes its arguments on the stack.
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

export function base64ToBuffer(text: string): ArrayBuffer {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out.buffer;
}

export class WebViewTransport implements Transport {
  readonly window: BrowserWindowOps;

  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Listeners((frame) => {
    try {
      this.webview.postMessage(frame);
    } catch (err) {
      console.error(err);
    }
  });
  private nextId: number;

  constructor(
    private readonly webview: WebViewLike,
    private readonly viewLabel: string,
    options: WebViewTransportOptions = {},
  ) {
    this.nextId = options.firstId ?? 1 + Math.floor(Math.random() * 2 ** 40);
    webview.addEventListener('message', (ev) => this.receive(ev.data));
    const whenLoaded =
      options.whenLoaded ??
      ((done: () => void) => {
        if (document.readyState === 'complete') done();
        else window.addEventListener('load', () => done(), { once: true });
      });
    whenLoaded(() => {
      this.listeners.flush();
      this.webview.postMessage('{"loaded":true}');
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
    return this.viewLabel;
  }

  /** Args are the command's named arguments, or raw bytes sent as the request's body. */
  request(cmd: string, args: Record<string, unknown> | ArrayBuffer | ArrayBufferView = {}): Promise<unknown> {
    const id = this.nextId++;
    let text: string;
    try {
      text = isBytes(args)
        ? JSON.stringify({ id, cmd, bytes: bytesToBase64(toBytes(args)) })
        : JSON.stringify({ id, cmd, args });
    } catch (err) {
      return Promise.reject(err);
    }
    this.listeners.flush();
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.webview.postMessage(text);
      } catch (err) {
        this.pending.delete(id);
        reject(err);
      }
    });
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    return Promise.resolve(this.listeners.add(event, handler));
  }

  private receive(data: unknown): void {
    let msg: unknown = data;
    if (typeof msg === 'string') {
      try {
        msg = JSON.parse(msg);
      } catch {
        return;
      }
    }
    if (typeof msg !== 'object' || msg === null) return;
    const m = msg as Record<string, unknown>;
    if (typeof m.id === 'number') {
      const p = this.pending.get(m.id);
      if (!p) return;
      this.pending.delete(m.id);
      if ('err' in m) p.reject(m.err);
      else if (typeof m.bytes === 'string') {
        try {
          p.resolve(base64ToBuffer(m.bytes));
        } catch {
          p.reject('the reply of the program is not readable');
        }
      } else p.resolve(m.ok);
    } else if (typeof m.event === 'string') {
      this.listeners.dispatch(m.event, m.payload);
    }
  }
}

/** What the host puts into every page before its scripts run. */
export function readWebViewConfig(w: Window = window): { label: string } | null {
  const c = (w as unknown as { __kelvaneWebView?: unknown }).__kelvaneWebView;
  if (typeof c !== 'object' || c === null) return null;
  const label = (c as { label?: unknown }).label;
  return typeof label === 'string' ? { label } : null;
}

/**
 * Makes the web view's transport the current one when the page runs in the Windows
 * program's own web view; does nothing otherwise. Returns the transport it installed.
 */
export function installWebViewTransport(w: Window = window): WebViewTransport | null {
  const webview = (w as unknown as { chrome?: { webview?: WebViewLike } }).chrome?.webview;
  const config = readWebViewConfig(w);
  if (!webview || !config) return null;
  const t = new WebViewTransport(webview, config.label);
  setTransport(t);
  return t;
}
