// A tile dragged from the first monitor's desktop page to the second's, through the real
// program and its bridge: the relay reaches only the page under the pointer, the receiving
// page moves the item in the layout, the file and the "desk-layout" topic agree, and the
// next run of the program starts from the same layout.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, CHROMIUM, Program, Screen, TWO_MONITORS, waitUntil, type BridgeEvent } from './program-support';

const ITEM = 'C:\\Users\\Пользователь\\Desktop\\Отчёт.txt';
const OTHER = 'C:\\Users\\Пользователь\\Desktop\\notes.md';
const PAGES = ['desktop-0', 'desktop-1'];

let browser: Browser | undefined;
let context: BrowserContext;
const running: Program[] = [];

async function startWithPages(dataFiles?: Record<string, string>) {
  const program = await Program.start({ monitors: TWO_MONITORS, dataFiles });
  running.push(program);
  const screen = await Screen.open(context, program);
  const client = await BridgeClient.open(context, program);
  for (const label of PAGES) await client.connect(label, await screen.viewPath(label));
  // The screen's own desktop pages place the items they show and save that on their own; the
  // test speaks for the pages from here on, so they go, and whatever they sent lands first.
  await screen.page.close();
  await settled(path.join(program.dataDir, 'desktop-layout.json'));
  return { program, client };
}

/** Waits until the file has not changed for half a second. */
async function settled(file: string): Promise<void> {
  const text = () => (existsSync(file) ? readFileSync(file, 'utf8') : '');
  let last = text();
  let since = Date.now();
  while (Date.now() - since < 500) {
    await new Promise((r) => setTimeout(r, 50));
    const now = text();
    if (now !== last) {
      last = now;
      since = Date.now();
    }
  }
}

function ok(reply: unknown): unknown {
  expect(reply).toHaveProperty('ok');
  return (reply as { ok: unknown }).ok;
}

async function eventsNamed(client: BridgeClient, label: string, name: string): Promise<unknown[]> {
  return (await client.events(label)).filter((e: BridgeEvent) => e.event === name).map((e) => e.payload);
}

beforeAll(async () => {
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext();
});

afterAll(async () => {
  await browser?.close();
  await Promise.all(running.map((p) => p.stop()));
});

describe('moving a desktop item to another monitor', () => {
  it('relays the drag to the page under the pointer, moves the item and keeps it over a restart', async () => {
    const { program, client } = await startWithPages();

    const surfaces = [
      ok(await client.request('desktop-0', 'desk_surface')),
      ok(await client.request('desktop-1', 'desk_surface')),
    ];
    // The work areas depend on the bars and the taskbar; each lies inside its monitor.
    expect(surfaces).toMatchObject([
      { key: '0,0', monitor: [0, 0, 1920, 1080], scale: 1 },
      { key: '1920,0', monitor: [1920, 0, 3200, 1024], scale: 1 },
    ]);
    for (const s of surfaces as { monitor: number[]; work: number[] }[]) {
      expect(s.work[0]).toBeGreaterThanOrEqual(s.monitor[0]);
      expect(s.work[1]).toBeGreaterThanOrEqual(s.monitor[1]);
      expect(s.work[2]).toBeLessThanOrEqual(s.monitor[2]);
      expect(s.work[3]).toBeLessThanOrEqual(s.monitor[3]);
    }
    const [from, to] = surfaces.map((s) => (s as { key: string }).key);

    // The screen's own desktop pages may already have placed the Recycle Bin; the save below
    // replaces the first monitor's entry whatever it holds.
    expect(ok(await client.request('desktop-0', 'desk_layout'))).toHaveProperty('monitors');
    ok(
      await client.request('desktop-0', 'desk_layout_save', {
        key: from,
        layout: { cells: { [ITEM]: [0, 0], [OTHER]: [0, 1] }, folders: [] },
      }),
    );

    // The drag crosses onto the second monitor: only its page shows the tile; the first
    // pixel column of the second monitor already belongs to it.
    const entry = { id: ITEM, kind: 'item', from };
    ok(await client.request('desktop-0', 'desk_drag', { entry, x: 1920, y: 300 }));
    await waitUntil(
      'the drag on the second page',
      async () => (await eventsNamed(client, 'desktop-1', 'desk:drag')).length > 0,
    );
    expect(await eventsNamed(client, 'desktop-1', 'desk:drag')).toEqual([{ entry, x: 1920, y: 300 }]);
    await expect.poll(() => eventsNamed(client, 'desktop-0', 'desk:drag')).toEqual([null]);

    // Dropped there: the second page gets the hand-off with the drop point.
    expect(ok(await client.request('desktop-0', 'desk_handoff', { payload: entry, x: 2000, y: 300 }))).toBe(true);
    await waitUntil('the hand-off', async () => (await eventsNamed(client, 'desktop-1', 'desk:handoff')).length > 0);
    await expect.poll(() => eventsNamed(client, 'desktop-0', 'desk:handoff')).toEqual([]);
    expect(await eventsNamed(client, 'desktop-1', 'desk:handoff')).toEqual([{ ...entry, x: 2000, y: 300 }]);
    // No desktop window under a point off every monitor.
    expect(ok(await client.request('desktop-0', 'desk_handoff', { payload: entry, x: 5000, y: 300 }))).toBe(false);

    // The receiving page performs the move.
    ok(
      await client.request('desktop-1', 'desk_move', {
        from,
        to,
        id: ITEM,
        kind: 'item',
        target: { kind: 'cell', c: 2, r: 3 },
      }),
    );
    const expected = {
      monitors: {
        [from]: { cells: { [OTHER]: [0, 1] }, folders: [] },
        [to]: { cells: { [ITEM]: [2, 3] }, folders: [] },
      },
    };
    const file = path.join(program.dataDir, 'desktop-layout.json');
    await waitUntil('the topic after the move', async () => {
      const published = await eventsNamed(client, 'desktop-0', 'desk-layout');
      return JSON.stringify(published.at(-1)) === JSON.stringify(expected);
    });
    const text = readFileSync(file, 'utf8');
    expect(JSON.parse(text)).toEqual(expected);
    expect(text.endsWith('}')).toBe(true);
    expect(text).toContain('\n  "monitors": {');
    // The temporary file stays for the next save to write over: a whole earlier layout.
    const keptTmp = path.join(program.dataDir, 'desktop-layout.tmp');
    expect(existsSync(keptTmp)).toBe(true);
    expect(() => JSON.parse(readFileSync(keptTmp, 'utf8'))).not.toThrow();

    // A later save of the first page cannot pull the moved item back.
    ok(
      await client.request('desktop-0', 'desk_layout_save', {
        key: from,
        layout: { cells: { [ITEM]: [0, 0], [OTHER]: [0, 1] }, folders: [] },
      }),
    );
    expect(ok(await client.request('desktop-0', 'desk_layout'))).toEqual(expected);
    const kept = readFileSync(file, 'utf8');

    // The next run starts from the file the first one left.
    await program.stop();
    const again = await startWithPages({ 'desktop-layout.json': kept });
    // Its own desktop pages may place what the layout leaves unplaced (the Recycle Bin) before
    // they go; what the first run left stays where it was.
    const next = ok(await again.client.request('desktop-1', 'desk_layout')) as typeof expected;
    expect(next).toMatchObject(expected);
    expect(Object.keys(next.monitors[from].cells)).not.toContain(ITEM);
    expect(Object.keys(next.monitors[to].cells)).not.toContain(OTHER);
  });
});
