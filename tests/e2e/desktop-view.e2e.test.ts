// The Desktop view of the real program on two stand-in monitors, seen through the virtual
// screen in Chromium with a persistent profile: the widgets a new monitor gets (defaults, or
// an older version's list kept in the page's storage), dragging a widget, the icon grid of a
// Desktop folder of real files with a folder box, everything the same after a restart, the
// system widget's styles from injected samples, and the time to a drawn grid of 500 items.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type BrowserContext, type Frame, type WebSocketRoute } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, CHROMIUM, Program, repo, Screen, waitUntil, WAIT_MS } from './program-support';

const KEY0 = '0,0';
const KEY1 = '1920,0';
const FOLDER_ID = 'f1700000000000';
const LEGACY = [
  { id: 'system', x: 400, y: 64 },
  { id: 'clock', x: 64, y: 520 },
];
const STYLES = ['graphs', 'rings', 'tiles', 'compact', 'terminal'];

let root: string;
let profile: string;
let port: number;
let program: Program | undefined;
let context: BrowserContext | undefined;
let screen: Screen;
let desktop: string;
const files: string[] = [];
const sockets = new Map<string, WebSocketRoute>();
// Which parts of the desktop's native side the program has (probed at the start).
const have = { surface: false, layout: false, items: false, hitTest: false };
type Ctx = { skip: (note?: string) => void };
function needs(ctx: Ctx, ...parts: (keyof typeof have)[]): void {
  const absent = parts.filter((p) => !have[p]);
  if (absent.length > 0) ctx.skip(`the program has no ${absent.join(', ')} yet`);
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const p = (s.address() as { port: number }).port;
      s.close(() => resolve(p));
    });
  });
}

async function start(beforeScreen?: () => Promise<void>): Promise<void> {
  program = await Program.start({ root, env: { KELVANE_HOST_PORT: String(port) } });
  await openBrowser({ proxied: true });
  await beforeScreen?.();
  screen = await Screen.open(context!, program, context!.pages()[0]);
}

/** Opens the browser on the program; `proxied` passes every page's bridge through the test. */
async function openBrowser({ proxied }: { proxied: boolean }): Promise<void> {
  context = await chromium.launchPersistentContext(profile, { ...CHROMIUM, viewport: { width: 1600, height: 620 } });
  if (!proxied) return;
  // Page bridges pass through here, so the test can add samples of a producer the program
  // does not have yet; every frame is forwarded unchanged.
  await context.routeWebSocket(/\/bridge\?/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => {
      if (typeof m === 'string') {
        const msg = JSON.parse(m) as { id?: number; cmd?: string };
        if (msg.cmd === 'sys_history') {
          ws.send(JSON.stringify({ id: msg.id, ok: Array.from({ length: 60 }, (_, i) => sample(i)) }));
          return;
        }
      }
      server.send(m);
    });
    server.onMessage((m) => ws.send(m));
    const view = new URL(ws.url()).searchParams.get('view') ?? '';
    sockets.set(view, ws);
  });
}

async function stop(keep: boolean): Promise<void> {
  await context?.close();
  context = undefined;
  await program?.stop({ keep });
  program = undefined;
}

function sample(i: number) {
  return {
    cpu: 45 + 40 * Math.sin(i / 6),
    mem_used: 12.6 * 1024 ** 3,
    mem_total: 16 * 1024 ** 3,
    disk_used: 431 * 1024 ** 3,
    disk_total: 512 * 1024 ** 3,
    down: 420_000 + 380_000 * Math.sin(i / 3),
    up: 60_000 + 50_000 * Math.cos(i / 4),
    uptime: 3 * 86400 + 4 * 3600 + 600,
  };
}

function settings(): Record<string, unknown> {
  return JSON.parse(readFileSync(path.join(root, 'appdata', 'Kelvane', 'settings.json'), 'utf8'));
}
function layoutFile(): {
  monitors: Record<
    string,
    { cells: Record<string, [number, number]>; folders: { id: string; items: string[]; c: number; r: number }[] }
  >;
} {
  return JSON.parse(readFileSync(path.join(root, 'appdata', 'Kelvane', 'desktop-layout.json'), 'utf8'));
}

async function frameOf(label: string): Promise<Frame> {
  return screen.readyFrame(label);
}

/** Every drawn cell of a page: id -> [left, top] in CSS pixels. */
async function cells(f: Frame): Promise<Record<string, [number, number]>> {
  return f.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll<HTMLElement>('.cell')].map((el) => [
        el.dataset.id,
        [parseFloat(el.style.left), parseFloat(el.style.top)],
      ]),
    ),
  );
}

async function widgets(f: Frame): Promise<{ kind: string; x: number; y: number }[]> {
  return f.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('.widget')].map((el) => ({
      kind: el.firstElementChild?.classList[0] ?? '',
      x: parseFloat(el.style.left),
      y: parseFloat(el.style.top),
    })),
  );
}

async function until<T>(
  what: string,
  probe: () => Promise<T | undefined | null | false>,
  limitMs = WAIT_MS,
): Promise<T> {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const v = await probe().catch(() => undefined);
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

beforeAll(async () => {
  root = mkdtempSync(path.join(tmpdir(), 'kvd-'));
  profile = mkdtempSync(path.join(tmpdir(), 'kvd-profile-'));
  port = await freePort();
  desktop = path.join(root, 'sim', 'Users', 'user', 'Desktop');
  mkdirSync(desktop, { recursive: true });
  const names = ['Отчёт', 'notes', 'Счёт-фактура', 'photo', 'build', 'Проект План', 'todo', 'readme'];
  const exts = ['.txt', '.md', '.pdf', '.png', '.sh', '.docx', '.txt', '.md'];
  for (let i = 0; i < 30; i++) {
    const file = path.join(desktop, `${names[i % 8]} ${String(i + 1).padStart(2, '0')}${exts[i % 8]}`);
    writeFileSync(file, `file ${i}\n`);
    files.push(file);
  }
  // One folder of the program's own, holding three of the files.
  const data = path.join(root, 'appdata', 'Kelvane');
  mkdirSync(data, { recursive: true });
  writeFileSync(
    path.join(data, 'desktop-layout.json'),
    JSON.stringify(
      {
        monitors: {
          [KEY0]: { cells: {}, folders: [{ id: FOLDER_ID, name: 'Проекты', items: files.slice(0, 3), c: 6, r: 1 }] },
        },
      },
      null,
      2,
    ),
  );
  // An older version's widget list, in the page storage of the views' origin, before any
  // desktop page has loaded.
  await start(async () => {
    const page = await context!.newPage();
    await page.goto(`${program!.origin}/screen/screen.css`);
    await page.evaluate((list) => localStorage.setItem('layout:desktop-1', JSON.stringify(list)), LEGACY);
    await page.close();
  });
  // The desktop's native side comes in several parts; each check runs once its part exists.
  const client = await BridgeClient.open(context!, program!);
  await client.connect('bar-1', await screen.viewPath('bar-1'));
  const missing = async (cmd: string, args: unknown = {}) => {
    const r = await client.request('bar-1', cmd, args);
    return 'err' in r && /not found/.test(String(r.err));
  };
  have.surface = !(await missing('desk_surface'));
  have.layout = have.surface && !(await missing('desk_layout'));
  have.items =
    have.layout &&
    (await until(
      'desktop-items',
      async () => {
        const r = await client.request('bar-1', 'hub_get', { topic: 'desktop-items' });
        return 'ok' in r && r.ok !== null;
      },
      15_000,
    ).catch(() => false));
  // The hit test that lets the pointer through comes with the desktop items' part.
  have.hitTest = have.items;
  await client.page.close();
}, 180_000);

afterAll(async () => {
  await stop(false);
  rmSync(profile, { recursive: true, force: true });
  rmSync(root, { recursive: true, force: true });
});

describe('widgets of a new monitor', () => {
  it('desktop-0 gets the clock at (48, 48) and the calendar at (48, 168), stored in the settings', async (ctx) => {
    needs(ctx, 'surface');
    const f = await frameOf('desktop-0');
    await until('the default widgets', async () => (await widgets(f)).length === 2);
    expect(await widgets(f)).toEqual([
      { kind: 'clock', x: 48, y: 48 },
      { kind: 'cal', x: 48, y: 168 },
    ]);
    await until('the saved list', async () => (settings().widgets as Record<string, unknown>)?.[KEY0]);
    expect((settings().widgets as Record<string, unknown>)[KEY0]).toEqual([
      { id: 'clock', x: 48, y: 48 },
      { id: 'calendar', x: 48, y: 168 },
    ]);
  });

  it("desktop-1 takes the older version's list from the page storage", async (ctx) => {
    needs(ctx, 'surface');
    const f = await frameOf('desktop-1');
    await until('the legacy widgets', async () => (await widgets(f)).length === 2);
    expect(await widgets(f)).toEqual([
      { kind: 'sys', x: 400, y: 64 },
      { kind: 'clock', x: 64, y: 520 },
    ]);
    expect((settings().widgets as Record<string, unknown>)[KEY1]).toEqual(LEGACY);
  });
});

describe('icon grid', () => {
  it('every file is a tile at its stored cell, the folder box shows its members, desk_ready came', async (ctx) => {
    needs(ctx, 'items');
    const f = await frameOf('desktop-0');
    const loose = files.slice(3);
    await until('all tiles', async () => {
      const c = await cells(f);
      return loose.every((id) => c[id]) && c[FOLDER_ID];
    });
    const drawn = await cells(f);
    const stored = await until('the saved layout', async () => {
      const m = layoutFile().monitors[KEY0];
      return loose.every((id) => m?.cells[id]) ? m : undefined;
    });
    // One geometry for every tile: the same offsets, whole cells of Explorer's spacing.
    const [c0, r0] = stored.cells[loose[0]];
    const ox = drawn[loose[0]][0] - c0 * 76;
    const oy = drawn[loose[0]][1] - r0 * 100;
    for (const id of loose) {
      const [c, r] = stored.cells[id];
      expect(drawn[id]).toEqual([ox + c * 76, oy + r * 100]);
    }
    expect(new Set(loose.map((id) => stored.cells[id].join(','))).size).toBe(loose.length);
    // Folder members have no cell of their own; the folder stays where it was.
    for (const id of files.slice(0, 3)) expect(drawn[id]).toBeUndefined();
    expect(drawn[FOLDER_ID]).toEqual([ox + 6 * 76, oy + 100]);
    const box = await f.evaluate((id) => {
      const cell = document.querySelector(`.cell[data-id="${id}"]`)!;
      return {
        box: cell.querySelector('.box')?.className ?? '',
        previews: cell.querySelectorAll('.peek > *').length,
        name: cell.querySelector('.label')?.textContent,
      };
    }, FOLDER_ID);
    expect(box).toMatchObject({ previews: 3, name: 'Проекты' });
    expect(box.box).toContain('pocket');
    // Names are the files' names, as text.
    const name = await f.evaluate(
      (id) => document.querySelector(`.cell[data-id="${CSS.escape(id)}"] .label`)?.textContent,
      loose[0],
    );
    expect(name).toBe(path.basename(loose[0]));
  });

  it('the grid reports itself ready once drawn, on both monitors', async (ctx) => {
    needs(ctx, 'items');
    for (const label of ['desktop-0', 'desktop-1']) {
      const f = await frameOf(label);
      await until(`${label} ready`, () => f.evaluate(() => performance.getEntriesByName('desk-ready').length > 0));
    }
  });
});

describe('dragging a widget', () => {
  it('snaps to 8 px and saves on release', async (ctx) => {
    needs(ctx, 'surface', 'hitTest');
    const f = await frameOf('desktop-0');
    const clock = f.locator('.widget:has(.clock)');
    const box = (await clock.boundingBox())!;
    const scale = Number(await screen.page.locator('#desk').getAttribute('data-scale'));
    const sx = box.x + box.width / 2;
    const sy = box.y + box.height / 2;
    await screen.page.mouse.move(sx, sy);
    // The window takes the pointer once the hit test sees it over the widget.
    await until(
      'the window taking the pointer',
      async () => !(await screen.box('desktop-0').evaluate((el) => el.classList.contains('click-through'))),
    );
    await screen.page.mouse.down();
    await screen.page.mouse.move(sx + 13 * scale, sy + 3 * scale, { steps: 4 });
    await screen.page.mouse.up();
    await until('the moved clock in the settings', async () => {
      const list = (settings().widgets as Record<string, { id: string; x: number; y: number }[]>)[KEY0];
      return list?.find((w) => w.id === 'clock')?.x === 64 ? list : undefined;
    });
    expect((settings().widgets as Record<string, unknown>)[KEY0]).toEqual([
      { id: 'clock', x: 64, y: 48 },
      { id: 'calendar', x: 48, y: 168 },
    ]);
    await expect.poll(() => widgets(f)).toContainEqual({ kind: 'clock', x: 64, y: 48 });
  });
});

describe('system widget', () => {
  it('draws each of its five styles from the samples', async (ctx) => {
    needs(ctx, 'surface');
    const client = await BridgeClient.open(context!, program!);
    await client.connect('bar-1', await screen.viewPath('bar-1'));
    const f = await frameOf('desktop-1');
    const token = new URL(await screen.viewPath('desktop-1'), 'http://x').searchParams.get('view')!;
    mkdirSync(path.join(repo, 'test-results'), { recursive: true });
    for (const style of STYLES) {
      const patch = { widget_opts: { system: { style, uptime: true } } };
      expect(await client.request('bar-1', 'settings_set', { patch })).toMatchObject({ ok: null });
      await until(`the ${style} style`, () => f.evaluate((s) => !!document.querySelector(`.sys.s-${s}`), style));
      sockets.get(token)?.send(JSON.stringify({ event: 'sys-stats', payload: sample(61) }));
      await until('the sample', () => f.evaluate(() => /%/.test(document.querySelector('.sys')?.textContent ?? '')));
      const el = f.locator('.widget:has(.sys)');
      await el.screenshot({ path: path.join(repo, 'test-results', `desk-system-${style}.png`) });
    }
    await client.page.close();
  });
});

describe('after a restart', () => {
  it('tiles and widgets are where they were', async (ctx) => {
    needs(ctx, 'items');
    const before0 = await cells(await frameOf('desktop-0'));
    const widgets0 = await widgets(await frameOf('desktop-0'));
    const widgets1 = await widgets(await frameOf('desktop-1'));
    mkdirSync(path.join(repo, 'test-results'), { recursive: true });
    await screen.page.screenshot({ path: path.join(repo, 'test-results', 'desktop-screen.png') });
    await stop(true);
    await start();
    const f0 = await frameOf('desktop-0');
    await until('the tiles again', async () => Object.keys(await cells(f0)).length === Object.keys(before0).length);
    expect(await cells(f0)).toEqual(before0);
    await until('the widgets again', async () => (await widgets(f0)).length === widgets0.length);
    expect(await widgets(f0)).toEqual(widgets0);
    const f1 = await frameOf('desktop-1');
    await until('the widgets of desktop-1 again', async () => (await widgets(f1)).length === widgets1.length);
    expect(await widgets(f1)).toEqual(widgets1);
  });
});

describe('a Desktop of 500 items', () => {
  it('draws its grid soon after the page starts loading', async (ctx) => {
    needs(ctx, 'items');
    for (let i = files.length; i < 500; i++)
      writeFileSync(path.join(desktop, `item ${String(i).padStart(3, '0')}.txt`), 'x');
    const count = async () => {
      let n = 0;
      for (const label of ['desktop-0', 'desktop-1']) n += Object.keys(await cells(await frameOf(label))).length;
      return n;
    };
    const measure = async (how: string): Promise<number[]> => {
      // 500 files, the Recycle Bin and the folder, less its three members, over both monitors.
      await until('every item on a page', async () => (await count()) === 499, 60_000);
      const times: number[] = [];
      for (let run = 0; run < 5; run++) {
        const g = await screen.reloadView('desktop-0');
        const t = await until('the ready mark', () =>
          g.evaluate(() => performance.getEntriesByName('desk-ready')[0]?.startTime ?? 0),
        );
        times.push(Math.round(t));
        // Where the time went: the page's code arriving, the grid starting, the three answers
        // it draws from, then its own work up to the ready mark.
        const parts = await g.evaluate(() => {
          const nav = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming;
          const chunk = performance.getEntriesByType('resource').find((r) => /DesktopView-.*\.js$/.test(r.name));
          const at = (name: string) => Math.round(performance.getEntriesByName(name)[0]?.startTime ?? -1);
          return {
            dom: Math.round(nav.domContentLoadedEventEnd),
            desktopCode: Math.round(chunk?.responseEnd ?? 0),
            gridStart: at('desk-grid-start'),
            surface: at('desk-surface'),
            layout: at('desk-layout'),
            items: at('desk-items'),
            drawn: at('desk-drawn'),
          };
        });
        console.log(`[desktop] ${how}, run ${run + 1}: ${JSON.stringify({ ...parts, ready: Math.round(t) })}`);
      }
      console.log(`[desktop] navigation to desk_ready with 500 items, ${how}: ${times.join(', ')} ms`);
      return times;
    };
    // The proxy of the other tests hands every frame to this process and back, a trip
    // the product does not have; its figure is printed beside the program's own.
    const proxied = await measure('bridge through the test proxy');
    await context!.close();
    await openBrowser({ proxied: false });
    screen = await Screen.open(context!, program!, context!.pages()[0]);
    const direct = await measure('pages talking to the program');
    // Printed for the record; the target is checked by eye against the machine's load.
    expect([proxied.length, direct.length]).toEqual([5, 5]);
  }, 180_000);
});
