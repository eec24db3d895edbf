// Running the setup program (kelvane-setup) on a stand-in desktop of its own: temporary
// stand-in root, APPDATA and LOCALAPPDATA, an ephemeral port, and the virtual screen in
// Chromium with the setup page as the frame of its window "main".
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { BrowserContext, Frame, Page } from 'playwright-core';
import { openScreenPage, repo, StandInCopy, waitUntil, WAIT_MS } from './program-support';

export const setupPath = process.env.KELVANE_SETUP_PROGRAM ?? path.join(repo, 'build/dev/app/kelvane-setup');

export const UNINSTALL_KEY = 'software\\microsoft\\windows\\currentversion\\uninstall\\kelvane';

export class SetupProgram extends StandInCopy {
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
    const env = { LOCALAPPDATA: path.join(root, 'local'), TMPDIR: path.join(root, 'tmp'), ...options.env };
    return StandInCopy.launch(setupPath, 'the setup program', root, env, (...a) => new SetupProgram(root, ...a));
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
  // From the browser's request for the window's page to the page asking to be shown, both
  // as the browser stamped them: this process's own event times lag behind on a busy machine.
  let pageAt = 0;
  let showAt = 0;
  const cdp = await context.newCDPSession(page);
  cdp.on('Network.requestWillBeSent', (e) => {
    if (!pageAt && e.type === 'Document' && new URL(e.request.url).searchParams.has('view')) pageAt = e.timestamp;
  });
  cdp.on('Network.webSocketFrameSent', (e) => {
    if (!showAt && e.response.payloadData.includes('"plugin:window|show"')) showAt = e.timestamp;
  });
  await cdp.send('Network.enable');
  await openScreenPage(context, program, page);
  // Waited for here, out of the browser: the checks on the page below run in the same
  // renderer as the setup page and would slow down what is being timed.
  await waitUntil('the show request', () => showAt);
  const box = page.locator('.window.view[data-label="main"]');
  await box.locator('iframe').waitFor({ state: 'attached', timeout: WAIT_MS });
  const frame = await waitUntil('the frame of main', () => page.frame({ name: 'main' }));
  await page.locator('.window.view[data-label="main"]:not(.hidden)').waitFor({ timeout: WAIT_MS });
  await frame.locator('body.ready').waitFor({ state: 'attached', timeout: WAIT_MS });
  const timing = {
    serving: Math.round(program.servingAt - program.startedAt),
    pageToShow: pageAt ? Math.round((showAt - pageAt) * 1000) : -1,
  };
  await cdp.detach();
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
