// Running the setup program (kelvane-setup) on a stand-in desktop of its own: temporary
// stand-in root, APPDATA and LOCALAPPDATA, an ephemeral port, and the virtual screen in
// Chromium with the setup page as the frame of its window "main".
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { BrowserContext, Frame, Page } from 'playwright-core';
import { repo, waitUntil, WAIT_MS } from './program-support';

export const setupPath = process.env.KELVANE_SETUP_PROGRAM ?? path.join(repo, 'build/dev/app/kelvane-setup');

export const UNINSTALL_KEY = 'software\\microsoft\\windows\\currentversion\\uninstall\\kelvane';

export class SetupProgram {
  private stderrText = '';
  private constructor(
    readonly root: string,
    readonly proc: ChildProcess,
    readonly screenUrl: URL,
    readonly startedAt: number,
    /** when the host served (the screen address appeared) */
    readonly servingAt: number,
  ) {}

  get sim(): string {
    return path.join(this.root, 'sim');
  }
  get appdata(): string {
    return path.join(this.root, 'appdata');
  }

  static async start(
    options: {
      env?: Record<string, string>;
      /** settings.json files by folder name under APPDATA (Kelvane, Corvalt) */
      settings?: Record<string, string>;
      /** REG_SZ values of the suite's uninstall key */
      uninstall?: Record<string, string>;
    } = {},
  ): Promise<SetupProgram> {
    if (!existsSync(setupPath)) throw new Error(`setup program not built: ${setupPath} (set KELVANE_SETUP_PROGRAM)`);
    const root = mkdtempSync(path.join(tmpdir(), 'kvs-'));
    const sim = path.join(root, 'sim');
    mkdirSync(sim, { recursive: true });
    mkdirSync(path.join(root, 'appdata'), { recursive: true });
    mkdirSync(path.join(root, 'local'), { recursive: true });
    mkdirSync(path.join(root, 'tmp'), { recursive: true });
    writeFileSync(
      path.join(sim, 'monitors.json'),
      JSON.stringify({ monitors: [{ x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' }] }),
    );
    for (const [folder, text] of Object.entries(options.settings ?? {})) {
      mkdirSync(path.join(root, 'appdata', folder), { recursive: true });
      writeFileSync(path.join(root, 'appdata', folder, 'settings.json'), text);
    }
    if (options.uninstall) {
      const values: Record<string, unknown> = {};
      for (const [name, data] of Object.entries(options.uninstall))
        values[name] = { type: 'REG_SZ', data, bytes: 2 * (data.length + 1) };
      writeFileSync(path.join(sim, 'registry.json'), JSON.stringify({ HKCU: { [UNINSTALL_KEY]: values } }));
    }
    const startedAt = Date.now();
    const proc = spawn(setupPath, [], {
      cwd: root,
      env: {
        ...process.env,
        KELVANE_SIM_ROOT: sim,
        APPDATA: path.join(root, 'appdata'),
        LOCALAPPDATA: path.join(root, 'local'),
        TMPDIR: path.join(root, 'tmp'),
        KELVANE_HOST_PORT: '0',
        ...options.env,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    proc.stderr!.setEncoding('utf8');
    proc.stderr!.on('data', (c: string) => (stderr += c));
    const urlFile = path.join(sim, 'screen-url');
    try {
      const text = await waitUntil('the screen address', () => {
        if (proc.exitCode !== null) throw new Error(`the setup program ended early with ${proc.exitCode}:\n${stderr}`);
        return existsSync(urlFile) ? readFileSync(urlFile, 'utf8').trim() : '';
      });
      const p = new SetupProgram(root, proc, new URL(text), startedAt, Date.now());
      p.stderrText = stderr;
      proc.stderr!.removeAllListeners('data');
      proc.stderr!.on('data', (c: string) => (p.stderrText += c));
      return p;
    } catch (err) {
      proc.kill('SIGKILL');
      rmSync(root, { recursive: true, force: true });
      throw err;
    }
  }

  stderr(): string {
    return this.stderrText;
  }

  /** Calls the stand-in recorded for this copy. */
  calls(): { pid: number; name: string; args: string[] }[] {
    const file = path.join(this.sim, 'calls.jsonl');
    if (!existsSync(file)) return [];
    return readFileSync(file, 'utf8')
      .split('\n')
      .filter((l) => l.trim() !== '')
      .map((l) => JSON.parse(l))
      .filter((c) => c.pid === this.proc.pid);
  }

  ended(): boolean {
    return this.proc.exitCode !== null || this.proc.signalCode !== null;
  }

  async stop(): Promise<void> {
    if (!this.ended()) {
      const gone = new Promise((r) => this.proc.once('exit', r));
      this.proc.kill('SIGTERM');
      const late = setTimeout(() => this.proc.kill('SIGKILL'), 10_000);
      await gone;
      clearTimeout(late);
    }
    rmSync(this.root, { recursive: true, force: true });
  }
}

/** The virtual screen with the setup window's frame, once the page has shown its window. */
export async function openSetupScreen(
  context: BrowserContext,
  program: SetupProgram,
  before?: (page: Page) => void,
): Promise<{ page: Page; frame: Frame; timing: { serving: number; pageToShow: number } }> {
  const page = await context.newPage();
  before?.(page);
  // From the browser's request for the window's page to the page asking to be shown.
  let pageAt = 0;
  let showAt = 0;
  page.on('request', (r) => {
    if (r.isNavigationRequest() && r.frame().name() === 'main' && !pageAt) pageAt = Date.now();
  });
  page.on('websocket', (ws) => {
    if (!ws.url().includes('/bridge')) return;
    ws.on('framesent', (f) => {
      if (typeof f.payload === 'string' && f.payload.includes('"plugin:window|show"') && !showAt) showAt = Date.now();
    });
  });
  await page.goto(program.screenUrl.href);
  await page.locator('body[data-ready="true"]').waitFor({ timeout: WAIT_MS });
  const box = page.locator('.window.view[data-label="main"]');
  await box.locator('iframe').waitFor({ state: 'attached', timeout: WAIT_MS });
  const frame = await waitUntil('the frame of main', () => page.frame({ name: 'main' }));
  await page.locator('.window.view[data-label="main"]:not(.hidden)').waitFor({ timeout: WAIT_MS });
  await frame.locator('body.ready').waitFor({ state: 'attached', timeout: WAIT_MS });
  await waitUntil('the show request', () => showAt);
  const timing = { serving: program.servingAt - program.startedAt, pageToShow: pageAt ? showAt - pageAt : -1 };
  return { page, frame, timing };
}

/** The request frames the page sent, as parsed JSON (the page's own bridge socket). */
export function recordRequests(page: Page): { cmd: string; args: unknown }[] {
  const sent: { cmd: string; args: unknown }[] = [];
  page.on('websocket', (ws) => {
    if (!ws.url().includes('/bridge')) return;
    ws.on('framesent', (f) => {
      if (typeof f.payload !== 'string') return;
      try {
        const m = JSON.parse(f.payload);
        if (typeof m.cmd === 'string') sent.push({ cmd: m.cmd, args: m.args });
      } catch {
        /* not a request */
      }
    });
  });
  return sent;
}
