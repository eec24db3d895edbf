// The desktop windows of the real program on two stand-in monitors, through the virtual
// screen in Chromium: the Desktop folder's files reach `desktop-items`, the desktop windows
// sit just above Explorer's desktop host, a page's hit regions make its window take the
// pointer there and let clicks through elsewhere, and the item commands reach the shell.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  BridgeClient,
  CHROMIUM,
  offlineEnv,
  Program,
  programPath,
  Screen,
  waitUntil,
  type Reply,
} from './program-support';

const RECYCLE_BIN = '::{645FF040-5081-101B-9F08-00AA002F954E}';

let program: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext;
let screen: Screen;
let client: BridgeClient;

interface DeskItem {
  id: string;
  name: string;
  x: number;
  y: number;
  mon: string;
}

function ok<T>(r: Reply): T {
  if (!('ok' in r)) throw new Error(`request failed: ${JSON.stringify(r)}`);
  return r.ok as T;
}

/** The page's client position of a physical screen point. */
async function clientPoint(x: number, y: number): Promise<{ x: number; y: number }> {
  return screen.page.evaluate(
    ([px, py]) => {
      const desk = document.getElementById('desk')!;
      const r = desk.getBoundingClientRect();
      const scale = Number(desk.dataset.scale);
      const [ox, oy] = (desk.dataset.origin ?? '0,0').split(',').map(Number);
      return { x: r.left + (px - ox) * scale + scale / 2, y: r.top + (py - oy) * scale + scale / 2 };
    },
    [x, y] as const,
  );
}

/**
 * What a click at a physical screen point reaches on the stand-in's window model, as the
 * screen draws it: the frontmost shown window containing the point that is not layered
 * and WS_EX_TRANSPARENT (those let clicks through). A view's label, or a window's class.
 */
async function reached(x: number, y: number): Promise<string> {
  return screen.page.evaluate(
    ([px, py]) => {
      const boxes = [...document.querySelectorAll<HTMLElement>('.window')]
        .filter((b) => !b.classList.contains('hidden'))
        .sort((a, b) => Number(b.style.zIndex) - Number(a.style.zIndex));
      for (const b of boxes) {
        const [l, t, r, bo] = (b.dataset.rect ?? '').split(',').map(Number);
        if (!(px >= l && px < r && py >= t && py < bo)) continue;
        if ((Number(b.dataset.exStyle) & 0x80020) === 0x80020) continue;
        return b.dataset.label ?? b.dataset.class ?? '';
      }
      return '';
    },
    [x, y] as const,
  );
}

async function clickThrough(label: string): Promise<boolean> {
  return screen.box(label).evaluate((el) => (Number((el as HTMLElement).dataset.exStyle) & 0x80020) === 0x80020);
}

beforeAll(async () => {
  program = await Program.start();
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext({ viewport: { width: 1600, height: 700 } });
  screen = await Screen.open(context, program);
  for (const label of ['desktop-0', 'desktop-1']) await screen.readyFrame(label);
  client = await BridgeClient.open(context, program);
  // The client stands in for both desktop pages (each connection is a new page load of it).
  for (const label of ['desktop-0', 'desktop-1']) await client.connect(label, await screen.viewPath(label));
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
});

describe('desktop items', () => {
  it('a file created in the Desktop folder reaches desktop-items', async () => {
    const items = async () =>
      ok<{ items: DeskItem[]; spacing: number[] } | null>(
        await client.request('desktop-0', 'hub_get', { topic: 'desktop-items' }),
      );
    const first = await waitUntil('the first desktop-items', items);
    expect(first.spacing).toEqual([76, 100]);
    expect(first.items.map((i) => i.id)).toContain(RECYCLE_BIN);

    const file = path.join(program!.sim, 'Users', 'user', 'Desktop', 'Отчёт за год.txt');
    writeFileSync(file, 'text');
    const found = await waitUntil('the new file in desktop-items', async () =>
      (await items())?.items.find((i) => i.id === file),
    );
    expect(found).toMatchObject({ name: 'Отчёт за год.txt', mon: '0,0' });
    // The same value came to the page as an event of the topic.
    await waitUntil('the desktop-items event', async () =>
      (await client.events('desktop-0')).some(
        (e) => e.event === 'desktop-items' && (e.payload as { items: DeskItem[] }).items.some((i) => i.id === file),
      ),
    );

    // Opening, Properties, reveal and emptying the bin go to the shell.
    expect(await client.request('desktop-0', 'desk_open', { id: file })).toEqual({ ok: null });
    expect(await client.request('desktop-0', 'desk_properties', { id: file })).toEqual({ ok: null });
    expect(await client.request('desktop-0', 'desk_properties', { id: RECYCLE_BIN })).toEqual({ ok: null });
    expect(await client.request('desktop-0', 'desk_reveal', { id: file })).toEqual({ ok: null });
    expect(await client.request('desktop-0', 'desk_empty_bin', {})).toEqual({ ok: true });
    const calls = await waitUntil('the shell calls', () => {
      const c = program!.calls();
      return c.some((x) => x.name === 'ShellExecuteExW') && c.some((x) => x.name === 'SHObjectProperties')
        ? c
        : undefined;
    });
    expect(calls.filter((c) => c.name === 'ShellExecuteExW').map((c) => c.args.at(-1))).toEqual([file]);
    expect(calls.filter((c) => c.name === 'SHObjectProperties').map((c) => c.args[1])).toEqual([file]);
    expect(calls.filter((c) => c.name === 'CreateProcessW').map((c) => c.args[0])).toEqual([
      `explorer.exe "/select,${file}"`,
    ]);
    expect(calls.filter((c) => c.name === 'SHEmptyRecycleBinW')).toHaveLength(1);
  });
});

describe('desktop windows', () => {
  it('sit directly above the desktop host, below every other window', async () => {
    const order = await screen.page.locator('.window').evaluateAll((els) =>
      els
        .map((e) => ({
          z: Number((e as HTMLElement).style.zIndex),
          who: (e as HTMLElement).dataset.label ?? (e as HTMLElement).dataset.class,
        }))
        .sort((a, b) => b.z - a.z)
        .map((e) => e.who),
    );
    const host = order.indexOf('Progman');
    expect(host).toBeGreaterThan(1);
    expect(order.slice(host - 2, host + 1).sort()).toEqual(['Progman', 'desktop-0', 'desktop-1']);
  });

  it('take the pointer over their hit regions and let clicks through elsewhere', async () => {
    // desktop-1 covers the second monitor (1920,0), whose work area has no taskbar.
    expect(await client.request('desktop-0', 'set_hit_regions', { regions: [[100, 100, 200, 150]] })).toEqual({
      ok: null,
    });
    expect(await client.request('desktop-1', 'set_hit_regions', { regions: [[0, 300, 120, 120]] })).toEqual({
      ok: null,
    });
    expect(await clickThrough('desktop-0')).toBe(true);

    const move = async (x: number, y: number) => {
      const p = await clientPoint(x, y);
      await screen.page.mouse.move(p.x, p.y);
    };
    await move(150, 150);
    await waitUntil('desktop-0 to take the pointer', async () => !(await clickThrough('desktop-0')));
    await expect.poll(() => reached(150, 150)).toBe('desktop-0');
    await expect.poll(() => clickThrough('desktop-1')).toBe(true);

    await move(1000, 600);
    await waitUntil('desktop-0 to let clicks through', () => clickThrough('desktop-0'));
    await expect.poll(() => reached(1000, 600)).toBe('Progman');

    await move(1930, 350);
    await waitUntil('desktop-1 to take the pointer', async () => !(await clickThrough('desktop-1')));
    await expect.poll(() => reached(1930, 350)).toBe('desktop-1');
    await expect.poll(() => clickThrough('desktop-0')).toBe(true);
  });
});

describe("Explorer's icons", () => {
  const FWF_NOICONS = 0x1000;
  const hidden = () => {
    const file = path.join(program!.sim, 'explorer.json');
    if (!existsSync(file)) return false;
    return ((JSON.parse(readFileSync(file, 'utf8')) as { folder_flags?: number }).folder_flags ?? 0) & FWF_NOICONS;
  };

  it('are hidden while both desktop pages are ready and shown again when the program ends', async () => {
    // The client's page loads replaced the Desktop views' own, which took their readiness.
    expect(await client.request('desktop-0', 'desk_ready', { ready: true })).toEqual({ ok: null });
    await new Promise((r) => setTimeout(r, 700));
    expect(hidden()).toBeFalsy();
    expect(await client.request('desktop-1', 'desk_ready', { ready: true })).toEqual({ ok: null });
    await waitUntil('the icons to be hidden', () => hidden());
    // One page not ready: shown again at the end of the next pass.
    expect(await client.request('desktop-1', 'desk_ready', { ready: false })).toEqual({ ok: null });
    await waitUntil('the icons to show', () => !hidden());
    expect(await client.request('desktop-1', 'desk_ready', { ready: true })).toEqual({ ok: null });
    await waitUntil('the icons to be hidden again', () => hidden());

    // A second launch with --quit ends the running copy, which shows them again first.
    const ended = new Promise((r) => program!.proc.once('exit', r));
    const quit = spawn(programPath, ['--quit'], {
      cwd: program!.root,
      env: {
        ...process.env,
        ...offlineEnv(),
        KELVANE_SIM_ROOT: program!.sim,
        APPDATA: path.join(program!.root, 'appdata'),
        KELVANE_HOST_PORT: '0',
      },
      stdio: 'ignore',
    });
    await Promise.all([ended, new Promise((r) => quit.once('exit', r))]);
    expect(program!.proc.exitCode).toBe(0);
    expect(hidden()).toBeFalsy();
  });
});
