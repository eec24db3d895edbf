// Running the real program (corvalt) on a stand-in desktop of its own for the end-to-end
// tests: a temporary stand-in root and data folder, an ephemeral port, the virtual screen
// in Chromium, and a bridge client that talks to the program the way a page does.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, watch, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { BrowserContext, Frame, Page, Request } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const programPath = process.env.KELVANE_PROGRAM ?? path.join(repo, 'build/dev/app/corvalt');

/**
 * What keeps a program under test on this machine: every proxy variable points at a closed
 * loopback port (port 9, discard, which nothing here serves), so a request for any other
 * address fails at once, while loopback peers are reached directly. The update manifest is
 * asked of loopback too, unless the caller's environment names one already.
 */
export const CLOSED_PROXY = 'http://127.0.0.1:9';
export function offlineEnv(base: NodeJS.ProcessEnv = process.env): Record<string, string> {
  return {
    https_proxy: CLOSED_PROXY,
    HTTPS_PROXY: CLOSED_PROXY,
    http_proxy: CLOSED_PROXY,
    ALL_PROXY: CLOSED_PROXY,
    all_proxy: CLOSED_PROXY,
    NO_PROXY: '127.0.0.1,localhost,::1',
    no_proxy: '127.0.0.1,localhost,::1',
    KELVANE_UPDATE_URL: base.KELVANE_UPDATE_URL || 'https://127.0.0.1:9/',
  };
}

/** Generous bound for anything the program or the browser must do on a slow, loaded machine. */
export const WAIT_MS = 30_000;

export const CHROMIUM = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // The tests watch timers of pages that are not in front; they must not be slowed down.
    '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows',
    // Headless Chromium builds its omnibox popup as a page of its own in a renderer of its
    // own for every window; nothing here shows it, and it costs seconds of CPU per window.
    '--disable-features=WebUIOmniboxPopup,WebUIOmniboxFullPopup,WebUIOmniboxAimPopup',
  ],
};

/**
 * CHROMIUM with the Windows text fonts the pages name (windows-fonts.conf), as the web view
 * has them on Windows: the page then renders in the same font as with plain CHROMIUM but without
 * a failed font lookup per family and weight, which on a busy machine delays its first layout.
 */
export const CHROMIUM_WINDOWS_FONTS = {
  ...CHROMIUM,
  env: { ...process.env, FONTCONFIG_FILE: path.join(here, 'windows-fonts.conf') },
};

export interface MonitorSpec {
  x: number;
  y: number;
  width: number;
  height: number;
  scale?: number;
  taskbar?: 'bottom' | 'top' | 'left' | 'right' | 'none';
}

export const TWO_MONITORS: MonitorSpec[] = [
  { x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' },
  { x: 1920, y: 0, width: 1280, height: 1024, scale: 1, taskbar: 'none' },
];

export interface RecordedCall {
  pid: number;
  name: string;
  args: string[];
}

type Unmet = undefined | null | false;

/**
 * Polls `probe` (which may be asynchronous: its promise is awaited, not taken for an answer)
 * until it gives a truthy value; the limit only keeps a broken run from hanging.
 */
export async function waitUntil<T>(
  what: string,
  probe: () => T | Unmet | PromiseLike<T | Unmet>,
  limitMs = WAIT_MS,
): Promise<T> {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * One running copy of a program of the suite on a stand-in desktop of its own (root/sim) with
 * an ephemeral port: its process, the virtual screen's address it published, its error stream
 * and the calls the stand-in recorded for it. Program (the main program) and SetupProgram
 * (setup-support.ts) are started through `launch`.
 */
export class StandInCopy {
  private stderrText = '';

  protected constructor(
    readonly root: string,
    readonly proc: ChildProcess,
    readonly screenUrl: URL,
    /** when the process was started and when its screen address appeared (Date.now()) */
    readonly startedAt: number,
    readonly servingAt: number,
    stderr: { text: string; stream: NodeJS.ReadableStream },
  ) {
    this.stderrText = stderr.text;
    stderr.stream.removeAllListeners('data');
    stderr.stream.on('data', (chunk: string) => (this.stderrText += chunk));
  }

  /**
   * Starts `exe` with the stand-in desktop in root/sim (prepared by the caller) and resolves
   * once it has published the virtual screen's address. The address file is watched, not only
   * polled, and `servingAt` is the time the program wrote it, not the next poll after that.
   */
  protected static async launch<T>(
    exe: string,
    what: string,
    root: string,
    env: Record<string, string>,
    make: (
      proc: ChildProcess,
      screenUrl: URL,
      startedAt: number,
      servingAt: number,
      stderr: { text: string; stream: NodeJS.ReadableStream },
    ) => T,
  ): Promise<T> {
    const sim = path.join(root, 'sim');
    const urlFile = path.join(sim, 'screen-url');
    // A restart must not read the address of the copy before it.
    rmSync(urlFile, { force: true });
    let wake = () => {};
    const watcher = watch(sim, () => wake());
    const startedAt = Date.now();
    const proc = spawn(exe, [], {
      cwd: root,
      env: {
        ...process.env,
        ...offlineEnv(),
        KELVANE_SIM_ROOT: sim,
        APPDATA: path.join(root, 'appdata'),
        KELVANE_HOST_PORT: '0',
        ...env,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const stderr = { text: '', stream: proc.stderr! };
    proc.stderr!.setEncoding('utf8');
    proc.stderr!.on('data', (chunk: string) => (stderr.text += chunk));
    try {
      const deadline = startedAt + WAIT_MS;
      for (;;) {
        if (proc.exitCode !== null) throw new Error(`${what} ended early with ${proc.exitCode}:\n${stderr.text}`);
        const text = existsSync(urlFile) ? readFileSync(urlFile, 'utf8').trim() : '';
        // The file's own time is when the program wrote it; this process may see it later.
        if (text) return make(proc, new URL(text), startedAt, Math.max(startedAt, statSync(urlFile).mtimeMs), stderr);
        if (Date.now() > deadline) throw new Error(`timed out waiting for the screen address of ${what}`);
        await new Promise<void>((resolve) => {
          const poll = setTimeout(resolve, 50);
          wake = () => {
            clearTimeout(poll);
            resolve();
          };
        });
      }
    } catch (err) {
      proc.kill('SIGKILL');
      rmSync(root, { recursive: true, force: true });
      throw err;
    } finally {
      watcher.close();
    }
  }

  get sim(): string {
    return path.join(this.root, 'sim');
  }
  get origin(): string {
    return this.screenUrl.origin;
  }
  get pid(): number {
    return this.proc.pid!;
  }

  stderr(): string {
    return this.stderrText;
  }

  /** Calls the stand-in recorded for this copy (calls.jsonl holds every process's). */
  calls(): RecordedCall[] {
    const file = path.join(this.sim, 'calls.jsonl');
    if (!existsSync(file)) return [];
    return readFileSync(file, 'utf8')
      .split('\n')
      .filter((l) => l.trim() !== '')
      .map((l) => JSON.parse(l) as RecordedCall)
      .filter((c) => c.pid === this.pid);
  }

  ended(): boolean {
    return this.proc.exitCode !== null || this.proc.signalCode !== null;
  }

  /** Ends the copy (it restores the stand-in desktop on the way out) and removes its folders
   *  unless `keep` (for a restart on the same folders). */
  async stop(options: { keep?: boolean } = {}): Promise<void> {
    if (!this.ended()) {
      const ended = new Promise((r) => this.proc.once('exit', r));
      this.proc.kill('SIGTERM');
      const late = setTimeout(() => this.proc.kill('SIGKILL'), 10_000);
      await ended;
      clearTimeout(late);
    }
    if (!options.keep) rmSync(this.root, { recursive: true, force: true });
  }
}

/** One running copy of the program with its own stand-in desktop, data folder and port. */
export class Program extends StandInCopy {
  get dataDir(): string {
    return path.join(this.root, 'appdata', 'Kelvane');
  }

  /** Starts the program; resolves once it has published the virtual screen's address. */
  static async start(
    options: {
      monitors?: MonitorSpec[];
      settings?: Record<string, unknown>;
      /** Files placed in the data folder before the start, by name. */
      dataFiles?: Record<string, string>;
      env?: Record<string, string>;
      /** the folders of an earlier copy (stopped with `keep`), to start again where it ended */
      root?: string;
    } = {},
  ): Promise<Program> {
    if (!existsSync(programPath)) throw new Error(`program not built: ${programPath} (set KELVANE_PROGRAM)`);
    // A short root keeps the single-instance socket path, which lives under it, short.
    const root = options.root ?? mkdtempSync(path.join(tmpdir(), 'kve-'));
    const sim = path.join(root, 'sim');
    const data = path.join(root, 'appdata', 'Kelvane');
    mkdirSync(sim, { recursive: true });
    mkdirSync(data, { recursive: true });
    writeFileSync(path.join(sim, 'monitors.json'), JSON.stringify({ monitors: options.monitors ?? TWO_MONITORS }));
    if (options.settings) writeFileSync(path.join(data, 'settings.json'), JSON.stringify(options.settings, null, 2));
    for (const [name, text] of Object.entries(options.dataFiles ?? {})) writeFileSync(path.join(data, name), text);
    return StandInCopy.launch(programPath, 'the program', root, options.env ?? {}, (...a) => new Program(root, ...a));
  }

  settingsFile(): Record<string, unknown> | null {
    const file = path.join(this.dataDir, 'settings.json');
    return existsSync(file) ? (JSON.parse(readFileSync(file, 'utf8')) as Record<string, unknown>) : null;
  }
}

/** A Chromium page showing a running copy's virtual screen, once the screen has drawn the desktop. */
export async function openScreenPage(context: BrowserContext, copy: StandInCopy, page?: Page): Promise<Page> {
  const p = page ?? (await context.newPage());
  await p.goto(copy.screenUrl.href);
  await p.locator('body[data-ready="true"]').waitFor({ timeout: WAIT_MS });
  return p;
}

/** The virtual screen of a program in a Chromium page, with the frames of its views. */
export class Screen {
  private constructor(
    readonly page: Page,
    readonly program: Program,
  ) {}

  static async open(context: BrowserContext, program: Program, page?: Page): Promise<Screen> {
    return new Screen(await openScreenPage(context, program, page), program);
  }

  box(label: string) {
    return this.page.locator(`.window.view[data-label="${label}"]`);
  }

  /** The labels of the views the screen shows a frame for. */
  async labels(): Promise<string[]> {
    return this.page.locator('.window.view').evaluateAll((els) => els.map((e) => e.getAttribute('data-label') ?? ''));
  }

  /** The address that opens the view's page (a new page load of that view). */
  async viewPath(label: string): Promise<string> {
    await this.box(label).locator('iframe').waitFor({ state: 'attached', timeout: WAIT_MS });
    const src = await this.box(label).locator('iframe').getAttribute('src');
    if (!src) throw new Error(`no page address for ${label}`);
    return src;
  }

  /** The frame of a view, once it is attached. */
  async frame(label: string): Promise<Frame> {
    await this.box(label).locator('iframe').waitFor({ state: 'attached', timeout: WAIT_MS });
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const f = this.page.frame({ name: label });
      if (f) return f;
      if (Date.now() > deadline) throw new Error(`no frame for ${label}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  /** The frame of a view once its root view exists. */
  async readyFrame(label: string): Promise<Frame> {
    const f = await this.frame(label);
    await f.waitForFunction(() => window.__cvReady === true, undefined, { timeout: WAIT_MS });
    return f;
  }

  /** Loads the view's page in its frame again (after a test borrowed its page load). */
  async reloadView(label: string): Promise<Frame> {
    const f = await this.frame(label);
    await f.goto(this.program.origin + (await this.viewPath(label)));
    return this.readyFrame(label);
  }
}

/** Times (ms) of the page requests that `match` picks, as the browser sends them. */
export function recordPageLoads(page: Page, match: (r: Request) => boolean): number[] {
  const times: number[] = [];
  page.on('request', (r) => {
    if (r.isNavigationRequest() && r.resourceType() === 'document' && match(r)) times.push(Date.now());
  });
  return times;
}

export async function waitForCount(what: string, list: unknown[], n: number, limitMs = WAIT_MS): Promise<void> {
  await waitUntil(what, () => list.length >= n, limitMs);
}

/** Evaluates in a page or frame that reloads on a timer, once the document in it has settled. */
export async function settled<T>(target: Page | Frame, fn: () => T): Promise<T> {
  for (let attempt = 0; ; attempt++) {
    try {
      await target.waitForLoadState('load');
      return await target.evaluate(fn);
    } catch (err) {
      if (attempt > 20 || !/context was destroyed|navigat/i.test(String(err))) throw err;
    }
  }
}

export type Reply = { ok: unknown } | { err: unknown } | { closed: number };

export interface BridgeEvent {
  event: string;
  payload: unknown;
}

/**
 * Bridge connections opened from a page of the program's origin, as a view's page opens
 * them: the page request starts a page load of the view (the host then closes the
 * connection of the load it replaces), the meta element gives the token, the WebSocket
 * carries the requests. The page is a plain style sheet of the origin, so no code of the
 * web UI runs beside the client.
 */
export class BridgeClient {
  private constructor(readonly page: Page) {}

  static async open(context: BrowserContext, program: Program): Promise<BridgeClient> {
    const page = await context.newPage();
    await page.goto(`${program.origin}/screen/screen.css`);
    await page.evaluate(() => {
      type Conn = {
        ws: WebSocket;
        next: number;
        pending: Map<number, (r: unknown) => void>;
        events: { event: string; payload: unknown }[];
        closed: number | null;
      };
      const conns = new Map<string, Conn>();
      const enc = new TextEncoder();
      const dec = new TextDecoder();
      const w = window as unknown as Record<string, unknown>;
      w.__kv = {
        async connect(label: string, viewPath: string) {
          const html = await (await fetch(viewPath, { cache: 'no-store' })).text();
          const doc = new DOMParser().parseFromString(html, 'text/html');
          const content = doc.querySelector('meta[name="kelvane-bridge"]')?.getAttribute('content');
          if (!content) throw new Error(`no bridge for ${viewPath}`);
          const meta = JSON.parse(content) as { label: string; token: string; page: number };
          const ws = new WebSocket(`ws://${location.host}/bridge?view=${meta.token}&page=${meta.page}`);
          ws.binaryType = 'arraybuffer';
          const conn: Conn = { ws, next: 1, pending: new Map(), events: [], closed: null };
          ws.onmessage = (ev) => {
            if (typeof ev.data === 'string') {
              const msg = JSON.parse(ev.data) as Record<string, unknown>;
              if (typeof msg.id === 'number') {
                const done = conn.pending.get(msg.id);
                conn.pending.delete(msg.id);
                done?.('err' in msg ? { err: msg.err } : { ok: msg.ok });
              } else if (typeof msg.event === 'string') {
                conn.events.push({ event: msg.event, payload: msg.payload });
              }
              return;
            }
            const buf = ev.data as ArrayBuffer;
            const len = new DataView(buf).getUint32(0, true);
            const head = JSON.parse(dec.decode(new Uint8Array(buf, 4, len))) as { id: number };
            const done = conn.pending.get(head.id);
            conn.pending.delete(head.id);
            done?.({ ok: { bytes: [...new Uint8Array(buf, 4 + len)] } });
          };
          ws.onclose = (ev) => {
            conn.closed = ev.code;
            for (const done of conn.pending.values()) done({ closed: ev.code });
            conn.pending.clear();
          };
          await new Promise<void>((resolve, reject) => {
            ws.onopen = () => resolve();
            ws.onerror = () => reject(new Error(`the host refused the bridge of ${label}`));
          });
          ws.send('{"loaded":true}');
          conns.set(label, conn);
          return meta;
        },
        // Sends every request at once, then waits for all replies.
        send(label: string, requests: { cmd: string; args?: unknown; bytes?: string }[]) {
          const conn = conns.get(label);
          if (!conn) throw new Error(`not connected: ${label}`);
          return Promise.all(
            requests.map((r) => {
              if (conn.closed !== null) return Promise.resolve({ closed: conn.closed });
              const id = conn.next++;
              const reply = new Promise((resolve) => conn.pending.set(id, resolve));
              if (r.bytes !== undefined) {
                const head = enc.encode(JSON.stringify({ id, cmd: r.cmd }));
                const body = enc.encode(r.bytes);
                const frame = new Uint8Array(4 + head.length + body.length);
                new DataView(frame.buffer).setUint32(0, head.length, true);
                frame.set(head, 4);
                frame.set(body, 4 + head.length);
                conn.ws.send(frame);
              } else {
                conn.ws.send(JSON.stringify({ id, cmd: r.cmd, args: r.args ?? {} }));
              }
              return reply;
            }),
          );
        },
        // Sends the frames as they are (text, or bytes given as numbers), then one request
        // whose reply shows the host has taken them in; false when the connection closed.
        async sendRaw(label: string, frames: (string | number[])[]) {
          const conn = conns.get(label);
          if (!conn || conn.closed !== null) return false;
          for (const f of frames) conn.ws.send(typeof f === 'string' ? f : new Uint8Array(f));
          const id = conn.next++;
          const reply = new Promise((resolve) => conn.pending.set(id, resolve));
          conn.ws.send(JSON.stringify({ id, cmd: 'settings_get', args: {} }));
          const r = (await reply) as { closed?: number };
          return r.closed === undefined;
        },
        events(label: string) {
          return conns.get(label)?.events ?? [];
        },
        close(label: string) {
          conns.get(label)?.ws.close();
          conns.delete(label);
        },
      };
    });
    return new BridgeClient(page);
  }

  /** Starts a page load of the view and connects its bridge. */
  async connect(label: string, viewPath: string): Promise<{ label: string; token: string; page: number }> {
    return this.page.evaluate(
      ([l, p]) => (window as unknown as { __kv: { connect(l: string, p: string): Promise<never> } }).__kv.connect(l, p),
      [label, viewPath] as const,
    );
  }

  /** Sends all requests at once over the view's connection; the replies in request order. */
  async sendAll(label: string, requests: { cmd: string; args?: unknown; bytes?: string }[]): Promise<Reply[]> {
    return this.page.evaluate(
      ([l, r]) => (window as unknown as { __kv: { send(l: string, r: unknown): Promise<Reply[]> } }).__kv.send(l, r),
      [label, requests] as const,
    );
  }

  async request(label: string, cmd: string, args: unknown = {}): Promise<Reply> {
    return (await this.sendAll(label, [{ cmd, args }]))[0];
  }

  /** Sends frames as they are (text, or bytes as numbers) and waits until the host has read
   *  them; false when the host closed the connection. */
  async sendRaw(label: string, frames: (string | number[])[]): Promise<boolean> {
    return this.page.evaluate(
      ([l, f]) =>
        (window as unknown as { __kv: { sendRaw(l: string, f: unknown): Promise<boolean> } }).__kv.sendRaw(l, f),
      [label, frames] as const,
    );
  }

  /** The view pages' addresses by label, from the virtual screen's page. */
  async viewPaths(program: Program): Promise<Record<string, string>> {
    return this.page.evaluate(async (screen) => {
      const html = await (await fetch(screen, { cache: 'no-store' })).text();
      const doc = new DOMParser().parseFromString(html, 'text/html');
      const content = doc.querySelector('meta[name="kelvane-screen-state"]')?.getAttribute('content') ?? '{}';
      const msg = JSON.parse(content) as { state?: { views?: { label: string; url: string }[] } };
      const views = (msg.state ?? (msg as { views?: { label: string; url: string }[] })).views ?? [];
      return Object.fromEntries(views.map((v) => [v.label, v.url]));
    }, program.screenUrl.href);
  }

  async events(label: string): Promise<BridgeEvent[]> {
    return this.page.evaluate(
      (l) => (window as unknown as { __kv: { events(l: string): BridgeEvent[] } }).__kv.events(l),
      label,
    );
  }

  async close(): Promise<void> {
    await this.page.close();
  }
}
