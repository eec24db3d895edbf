// The real program on the stand-in desktop, seen through the browser host in Chromium:
// the view of every window, the context-menu rule, the settings topic in the pages,
// requests through the real bridge, and the pages' recovery when their code fails.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Frame, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  BridgeClient,
  CHROMIUM,
  Program,
  recordPageLoads,
  repo,
  Screen,
  settled,
  waitForCount,
  waitUntil,
  WAIT_MS,
  type Reply,
} from './program-support';

const VIEWPORT = { width: 1600, height: 700 };
const LABELS = ['bar-0', 'bar-1', 'desktop-0', 'desktop-1', 'popup'];
const VIOLET = { base: '#c4b5fd', strong: '#a78bfa' };
const MINT = { base: '#86efac', strong: '#4ade80' };

let main: Program | undefined;
let withheld: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext;
let screen: Screen;
const frames: Record<string, Frame> = {};
// Every frame the screen's pages sent over their bridges, with the view token and page
// load of the connection.
const sent: { token: string; page: number; frame: Record<string, unknown> }[] = [];
// And every text frame they received.
const received: { token: string; page: number; frame: Record<string, unknown> }[] = [];

// The program with the host's test switch that withholds the web UI's code. Its screen is
// opened at the start, so that its pages' reloads happen while the other tests run.
let withheldScreen: Screen;
let withheldLoads: number[] = [];
const withheldAssets: number[] = [];

declare global {
  interface Window {
    __cvReady?: boolean;
    __cvTestFail?: string;
    __ctx?: { prevented: boolean; trusted: boolean }[];
    __cvBridge?: unknown;
  }
}

function tokenOf(viewPath: string): string {
  return new URL(viewPath, 'http://x').searchParams.get('view') ?? '';
}

/** What the page's root view rendered: one entry per element with data-view. */
function renderedViews(target: Page | Frame) {
  return target.evaluate(() =>
    [...document.querySelectorAll('#app [data-view]')].map((e) => {
      const h = e as HTMLElement;
      return {
        view: h.dataset.view,
        ...(h.dataset.label ? { label: h.dataset.label } : {}),
        ...(h.dataset.float ? { float: h.dataset.float } : {}),
      };
    }),
  );
}

/** Nothing drawn: no element in the container, no text, a transparent page. */
function emptiness(target: Page | Frame) {
  return target.evaluate(() => ({
    elements: document.getElementById('app')?.children.length ?? 0,
    text: document.body?.innerText.trim() ?? '',
    html: getComputedStyle(document.documentElement).backgroundColor,
    body: document.body ? getComputedStyle(document.body).backgroundColor : 'rgba(0, 0, 0, 0)',
  }));
}
const EMPTY = { elements: 0, text: '', html: 'rgba(0, 0, 0, 0)', body: 'rgba(0, 0, 0, 0)' };

function bridgeOf(frame: Frame): Promise<{ label: string; token: string; page: number }> {
  return frame.evaluate(() =>
    JSON.parse(document.querySelector('meta[name="kelvane-bridge"]')!.getAttribute('content')!),
  );
}

function accentOf(frame: Frame) {
  return frame.evaluate(() => ({
    base: document.documentElement.style.getPropertyValue('--accent'),
    strong: document.documentElement.style.getPropertyValue('--accent-strong'),
  }));
}

function gaps(times: number[]): number[] {
  return times.slice(1).map((t, i) => t - times[i]);
}

/**
 * Opens the context menu in a window's page the way a user would: a right-click where the
 * window takes the pointer, otherwise (a hidden window, or a bar whose window region is
 * still empty because its view reports no islands yet) the context-menu key in it.
 */
async function openContextMenu(label: string) {
  const box = await screen.box(label).boundingBox();
  const frame = screen.box(label).locator('iframe');
  if (box) {
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const reaches = await frame.evaluate((el, [px, py]) => document.elementFromPoint(px, py) === el, [x, y]);
    if (reaches) {
      await screen.page.mouse.click(x, y, { button: 'right' });
      return;
    }
  }
  await frame.evaluate((el) => (el as HTMLIFrameElement).contentWindow!.focus());
  await screen.page.keyboard.press('ContextMenu');
}

beforeAll(async () => {
  [main, withheld] = await Promise.all([
    // A stored accent that only the pages' settings subscription can bring into them. Both
    // monitors already have their desktop widgets, so no page writes the settings on its own.
    Program.start({ settings: { accent: 'violet', widgets: { '0,0': [], '1920,0': [] } } }),
    Program.start({ env: { KELVANE_HOST_TEST_WITHHOLD: '/assets/' } }),
  ]);
  browser = await chromium.launch(CHROMIUM);

  const wctx = await browser.newContext({ viewport: VIEWPORT });
  const wpage = await wctx.newPage();
  withheldLoads = recordPageLoads(wpage, (r) => r.frame().name() === 'bar-0');
  wpage.on('response', (r) => {
    if (new URL(r.url()).pathname.startsWith('/assets/')) withheldAssets.push(r.status());
  });
  withheldScreen = await Screen.open(wctx, withheld, wpage);

  context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  page.on('websocket', (ws) => {
    const token = tokenOf(ws.url());
    const load = Number(new URL(ws.url()).searchParams.get('page'));
    ws.on('framesent', (f) => {
      if (typeof f.payload === 'string')
        sent.push({ token, page: load, frame: JSON.parse(f.payload) as Record<string, unknown> });
    });
    ws.on('framereceived', (f) => {
      if (typeof f.payload === 'string')
        received.push({ token, page: load, frame: JSON.parse(f.payload) as Record<string, unknown> });
    });
  });
  screen = await Screen.open(context, main, page);
  for (const label of LABELS) frames[label] = await screen.readyFrame(label);
});

afterAll(async () => {
  await browser?.close();
  await Promise.all([main?.stop(), withheld?.stop()]);
});

describe('every window shows the view of its label', () => {
  it('bars, desktop windows and the popup each get their own view on a transparent page', async () => {
    expect((await screen.labels()).sort()).toEqual(LABELS);
    const want: Record<string, unknown[]> = {
      'bar-0': [{ view: 'bar' }],
      'bar-1': [{ view: 'bar' }],
      'desktop-0': [{ view: 'desktop', label: 'desktop-0', float: 'false' }],
      'desktop-1': [{ view: 'desktop', label: 'desktop-1', float: 'false' }],
      popup: [{ view: 'popup' }],
    };
    for (const label of LABELS) {
      expect([label, await renderedViews(frames[label])]).toEqual([label, want[label]]);
      const { html, body } = await emptiness(frames[label]);
      expect([label, html, body]).toEqual([label, EMPTY.html, EMPTY.body]);
    }
  });

  // The program has no window whose label matches no rule. So the page of a real window
  // (the popup) is loaded in a tab of its own, and before the web UI's code runs, an init
  // script gives its bridge meta element another label (taken from the address's
  // fragment, which the host never sees). The host, the bridge and the embedded web UI
  // are the real ones; labels that match a rule show that the relabelling works.
  it('a label that matches no rule, Settings among them, gets an empty transparent page', async () => {
    const popupPath = await screen.viewPath('popup');
    const ctx = await browser!.newContext({ viewport: VIEWPORT });
    try {
      await ctx.addInitScript(() => {
        const label = new URLSearchParams(location.hash.slice(1)).get('label');
        if (label === null) return;
        new MutationObserver((_, observer) => {
          const meta = document.querySelector('meta[name="kelvane-bridge"]');
          if (!meta) return;
          const content = JSON.parse(meta.getAttribute('content')!) as { label: string };
          content.label = label;
          meta.setAttribute('content', JSON.stringify(content));
          observer.disconnect();
        }).observe(document, { childList: true, subtree: true });
      });
      const page = await ctx.newPage();
      const cases: [string, unknown[]][] = [
        ['Settings', []],
        ['bar', []],
        ['desktop', []],
        ['unknown', []],
        ['settings', [{ view: 'settings' }]],
        ['netlog', [{ view: 'netlog' }]],
        ['float-1', [{ view: 'desktop', label: 'float-1', float: 'true' }]],
      ];
      for (const [i, [label, views]] of cases.entries()) {
        // Another query each time, so that every case is a page load of its own.
        await page.goto(`${main!.origin}${popupPath}&case=${i}#label=${encodeURIComponent(label)}`);
        const meta = await page.locator('meta[name="kelvane-bridge"]').getAttribute('content');
        expect(JSON.parse(meta!).label).toBe(label);
        // The root view ran all its start steps: the ready flag, and the stored settings
        // fetched over the bridge (the accent), whatever the label.
        await page.waitForFunction(
          (want) => window.__cvReady === true && document.documentElement.style.getPropertyValue('--accent') === want,
          VIOLET.base,
          { timeout: WAIT_MS },
        );
        expect([label, await page.evaluate(() => window.__cvReady === true)]).toEqual([label, true]);
        expect([label, await renderedViews(page)]).toEqual([label, views]);
        if (views.length === 0) expect([label, await emptiness(page)]).toEqual([label, EMPTY]);
      }

      // A page address with a token the host never gave out: the page comes without a
      // bridge, and nothing is shown.
      const sockets: string[] = [];
      page.on('websocket', (ws) => sockets.push(ws.url()));
      await page.goto(`${main!.origin}/?view=${'0'.repeat(64)}`);
      expect(await page.locator('meta[name="kelvane-bridge"]').count()).toBe(0);
      expect(await emptiness(page)).toEqual(EMPTY);
      expect(sockets).toEqual([]);
    } finally {
      await ctx.close();
      frames.popup = await screen.reloadView('popup');
    }
  });
});

describe('the settings topic in the pages', () => {
  it('every page gets the stored value once, from hub_get after its listener, then every change', async () => {
    for (const label of LABELS) expect([label, await accentOf(frames[label])]).toEqual([label, VIOLET]);
    for (const label of LABELS) {
      const { token, page } = await bridgeOf(frames[label]);
      const mine = (list: typeof sent) => list.filter((s) => s.token === token && s.page === page);
      // One settings subscription per page, so one hub_get of it per page load (views ask
      // for their own topics besides)...
      const gets = mine(sent).filter(
        (s) => s.frame.cmd === 'hub_get' && (s.frame.args as { topic?: string }).topic === 'settings',
      );
      expect([label, gets.map((s) => s.frame.args)]).toEqual([label, [{ topic: 'settings' }]]);
      // ...whose reply, and no event, brought the stored value.
      const reply = mine(received).find((r) => r.frame.id === gets[0].frame.id);
      expect([label, (reply?.frame.ok as { accent?: string } | undefined)?.accent]).toEqual([label, 'violet']);
      expect([label, mine(received).filter((r) => r.frame.event === 'settings')]).toEqual([label, []]);
    }

    const client = await BridgeClient.open(context, main!);
    try {
      await client.connect('popup', await screen.viewPath('popup'));
      const stored = await client.request('popup', 'hub_get', { topic: 'settings' });
      expect(stored).toEqual(await client.request('popup', 'settings_get'));
      expect((stored as { ok: { accent: string } }).ok.accent).toBe('violet');
      expect(await client.request('popup', 'hub_get', { topic: 'no-such-topic' })).toEqual({ ok: null });

      // A change reaches every page as an event of the topic.
      expect(await client.request('popup', 'settings_set', { patch: { accent: 'mint' } })).toEqual({ ok: null });
      for (const label of LABELS.filter((l) => l !== 'popup')) {
        await frames[label].waitForFunction(
          (want) => document.documentElement.style.getPropertyValue('--accent') === want,
          MINT.base,
          { timeout: WAIT_MS },
        );
        expect([label, await accentOf(frames[label])]).toEqual([label, MINT]);
      }
      const events = (await client.events('popup')).filter((e) => e.event === 'settings');
      expect(events.map((e) => (e.payload as { accent: string }).accent)).toEqual(['mint']);
      expect(main!.settingsFile()?.accent).toBe('mint');

      // A refused patch changes nothing anywhere.
      expect(await client.request('popup', 'settings_set', { patch: { accent: null } })).toEqual({
        err: 'invalid type: null, expected a string',
      });
      expect(await client.request('popup', 'hub_get', { topic: 'settings' })).toMatchObject({
        ok: { accent: 'mint' },
      });
      expect(main!.settingsFile()?.accent).toBe('mint');
      expect(await accentOf(frames['bar-0'])).toEqual(MINT);
    } finally {
      await client.close();
      frames.popup = await screen.reloadView('popup');
    }
  });
});

describe('the context-menu rule', () => {
  it('a right-click on a bar opens the settings window, and no window shows the browser menu', async () => {
    expect(await screen.labels()).not.toContain('settings');
    const record = () => {
      window.__ctx = [];
      // After the document's own listener, so this sees whether it cancelled the menu.
      window.addEventListener('contextmenu', (e) =>
        window.__ctx!.push({ prevented: e.defaultPrevented, trusted: e.isTrusted }),
      );
    };
    for (const label of LABELS) await frames[label].evaluate(record);
    const tokens: Record<string, string> = {};
    for (const label of LABELS) tokens[tokenOf(await screen.viewPath(label))] = label;
    const mark = sent.length;

    // Windows other than bars first: they must open nothing.
    for (const label of ['desktop-0', 'desktop-1', 'popup']) await openContextMenu(label);
    await openContextMenu('bar-0');

    // The window is made hidden; the Settings view, a placeholder still, would show it.
    await screen.box('settings').waitFor({ state: 'attached', timeout: WAIT_MS });
    frames.settings = await screen.readyFrame('settings');
    await expect.poll(() => renderedViews(frames.settings)).toEqual([{ view: 'settings' }]);
    await frames.settings.evaluate(record);
    tokens[tokenOf(await screen.viewPath('settings'))] = 'settings';

    // A second bar brings the same window forward: shown, and no second one.
    await openContextMenu('bar-1');
    const opens = () => sent.slice(mark).filter((s) => s.frame.cmd === 'settings_open');
    await waitUntil('settings_open from both bars', () => opens().length >= 2);
    expect(opens().map((s) => tokens[s.token])).toEqual(['bar-0', 'bar-1']);
    await screen.box('settings').waitFor({ state: 'visible', timeout: WAIT_MS });
    await openContextMenu('settings');

    const seen: Record<string, { prevented: boolean; trusted: boolean }[]> = {};
    for (const label of [...LABELS, 'settings']) seen[label] = await frames[label].evaluate(() => window.__ctx ?? []);
    expect(seen).toEqual({
      'bar-0': [{ prevented: true, trusted: true }],
      'bar-1': [{ prevented: true, trusted: true }],
      'desktop-0': [{ prevented: true, trusted: true }],
      'desktop-1': [{ prevented: true, trusted: true }],
      popup: [{ prevented: true, trusted: true }],
      settings: [{ prevented: true, trusted: true }],
    });
    // Nothing but the two bars asked for the window.
    expect(opens().length).toBe(2);
    expect((await screen.labels()).filter((l) => l === 'settings')).toEqual(['settings']);
  });
});

interface DispatchCase {
  command: string;
  args?: unknown;
  body?: string;
  bytes?: string;
  label?: string;
  error?: string;
  echo?: unknown;
}

describe('requests through the real bridge', () => {
  let client: BridgeClient;
  const borrowed = ['popup', 'desktop-0'];

  beforeAll(async () => {
    client = await BridgeClient.open(context, main!);
    for (const label of borrowed) await client.connect(label, await screen.viewPath(label));
  });
  afterAll(async () => {
    await client?.close();
    for (const label of borrowed) frames[label] = await screen.reloadView(label);
  });

  // The dispatcher's table of refusals, written against stand-in handlers with the real
  // argument lists. Sent here are the refusals (an echo needs the stand-in handlers) that
  // a page can send (a body that is not JSON cannot travel as a request's arguments) from
  // a window of this program (every window has its web view, so "ghost" cannot be).
  it('refuses requests with the exact texts of the dispatcher table', async () => {
    const text = readFileSync(path.join(repo, 'tests/core/test_dispatch_cases.json'), 'utf8');
    const table = JSON.parse(text) as { cases: DispatchCase[] };
    // A page cannot send a floating-point number with a zero fraction (JSON.stringify(1.0)
    // is "1"), so the cases that need one are checked by the native dispatcher tests only.
    const integralFloat = /[:[,]\s*-?\d+\.0+(?:[eE][+-]?\d+)?\s*[,}\]]/;
    const unsendable = new Set(
      text
        .split('\n')
        .filter((line) => line.includes('"command"') && integralFloat.test(line))
        .map((line) => JSON.stringify(JSON.parse(line.trim().replace(/,$/, '')))),
    );
    const cases = table.cases.filter(
      (c) =>
        c.error !== undefined &&
        c.body === undefined &&
        (c.label ?? 'popup') !== 'ghost' &&
        !unsendable.has(JSON.stringify(c)),
    );
    const got: [string, unknown][] = [];
    const want: [string, unknown][] = [];
    const notYet = new Set<string>();
    for (const c of cases) {
      const label = c.label ?? 'popup';
      const request = c.bytes !== undefined ? { cmd: c.command, bytes: c.bytes } : { cmd: c.command, args: c.args };
      const [reply] = await client.sendAll(label, [request]);
      const name = `${c.command} ${JSON.stringify(c.args ?? c.bytes)}`;
      const unknownHere = { err: `Command ${c.command} not found` };
      // A command of a feature the program does not have yet is honestly not found.
      if (!c.error!.startsWith('Command ') && JSON.stringify(reply) === JSON.stringify(unknownHere)) {
        notYet.add(c.command);
        continue;
      }
      got.push([name, reply]);
      want.push([name, { err: c.error }]);
    }
    expect(got).toEqual(want);
    // The commands the program has must all have been checked.
    const present = ['power', 'launch', 'desk_open', 'desk_ready', 'set_hit_regions', 'volume_toggle_mute'];
    present.push('settings_widgets');
    expect(present.filter((cmd) => notYet.has(cmd))).toEqual([]);
  });

  it('runs nothing for a refused request', async () => {
    const power = () => main!.calls().filter((c) => c.name === 'LockWorkStation' || c.name === 'SetSuspendState');
    const before = power().length;
    const replies = await client.sendAll('popup', [
      { cmd: 'power', args: { action: 5 } },
      { cmd: 'power', args: {} },
      { cmd: 'power', args: { action: null, extra: 'lock' } },
      { cmd: 'power', bytes: 'lock' },
      { cmd: 'set_hit_lock', args: { locked: 'yes' } },
    ]);
    expect(replies).toEqual([
      { err: 'invalid args `action` for command `power`: invalid type: integer `5`, expected a string' },
      { err: 'invalid args `action` for command `power`: command power missing required key action' },
      { err: 'invalid args `action` for command `power`: invalid type: null, expected a string' },
      {
        err: 'invalid args `action` for command `power`: command power expected a value for key action but the IPC call used a bytes payload',
      },
      { err: 'invalid args `locked` for command `set_hit_lock`: invalid type: string "yes", expected a boolean' },
    ]);
    // Main-mode requests run in order, so once the last reply is here the refused ones
    // have had every chance to act. A good request does act, and is recorded.
    expect(power().length).toBe(before);
    expect(await client.request('popup', 'power', { action: 'lock' })).toEqual({ ok: null });
    expect(power().slice(before)).toEqual([{ pid: main!.pid, name: 'LockWorkStation', args: [] }]);
  });

  it('gives two task-mode calls sent at once a reply each, paired with its request', async () => {
    const replies = await client.sendAll('popup', [
      { cmd: 'settings_open' },
      { cmd: 'hub_get', args: { topic: 'no-such-topic' } },
      { cmd: 'settings_open' },
      { cmd: 'power', args: { action: 'Lock' } },
    ]);
    expect(replies).toEqual([{ ok: null }, { ok: null }, { ok: null }, { err: 'unknown power action Lock' }]);
    expect((await screen.labels()).filter((l) => l === 'settings')).toEqual(['settings']);
  });

  it('answers the generic commands with their texts', async () => {
    const missing = '/nonexistent-kelvane-e2e/tool';
    const replies: Reply[] = await client.sendAll('popup', [
      { cmd: 'power', args: { action: 'Lock' } },
      { cmd: 'power', args: { action: '' } },
      { cmd: 'power', args: { action: 'lock ' } },
      { cmd: 'launch', args: { program: 'kelvane-e2e-no-such-program', args: [] } },
      { cmd: 'launch', args: { program: missing, args: ['a'] } },
      { cmd: 'open_uri', args: { uri: `${missing}.txt` } },
    ]);
    expect(replies.slice(0, 4)).toEqual([
      { err: 'unknown power action Lock' },
      { err: 'unknown power action ' },
      { err: 'unknown power action lock ' },
      { err: 'kelvane-e2e-no-such-program: program not found' },
    ]);
    // "<program>: <the system's reason>"
    expect(replies[4]).toEqual({ err: expect.stringMatching(new RegExp(`^${missing}: \\S.*`)) });
    expect(replies[5]).toEqual({ err: 'Не удалось открыть ссылку (код 2)' });
  });
});

describe('recovery when the code fails', () => {
  // The boot script's test switch makes the route (and, for error-view, the error view
  // too) fail on every load of the page.
  it('a route error, and a failing error view, show nothing and reload after 1.5 s', async () => {
    const run = async (fail: string, label: string) => {
      const ctx = await browser!.newContext({ viewport: VIEWPORT });
      try {
        await ctx.addInitScript((v) => {
          window.__cvTestFail = v;
        }, fail);
        const page = await ctx.newPage();
        const loads = recordPageLoads(page, () => true);
        await page.goto(main!.origin + (await screen.viewPath(label)));
        // The page's code runs once its first request is answered, which may be after the
        // load event; it has run once its transport took over the entry page's bridge.
        await page.waitForFunction(() => window.__cvBridge === undefined, undefined, { timeout: WAIT_MS });
        const shown = await settled(page, () => ({
          ready: window.__cvReady === true,
          views: document.querySelectorAll('[data-view]').length,
          elements: document.body.children.length,
          app: document.getElementById('app')?.children.length ?? null,
          text: document.body.innerText.trim(),
          comments: [...document.body.childNodes]
            .filter((n) => n.nodeType === Node.COMMENT_NODE)
            .map((n) => n.textContent),
          title: document.title,
          background: getComputedStyle(document.body).backgroundColor,
        }));
        await waitForCount(`a reload of ${label}`, loads, 2);
        return { fail, shown, gaps: gaps(loads.slice(0, 2)) };
      } finally {
        await ctx.close();
      }
    };
    const [route, errorView] = await Promise.all([run('route', 'popup'), run('error-view', 'desktop-1')]);
    frames.popup = await screen.reloadView('popup');
    frames['desktop-1'] = await screen.reloadView('desktop-1');

    // The error view renders nothing into the container.
    expect(route.shown).toMatchObject({
      ready: false,
      views: 0,
      elements: 1,
      app: 0,
      text: '',
      background: 'rgba(0, 0, 0, 0)',
    });
    // The fallback document: a body with one comment only.
    expect(errorView.shown).toMatchObject({
      ready: false,
      views: 0,
      elements: 0,
      app: null,
      text: '',
      title: 'Kelvane',
      comments: ['Server error (500): show nothing over the desktop, retry shortly.'],
      background: 'rgba(0, 0, 0, 0)',
    });
    for (const r of [route, errorView]) {
      // Not before its 1.5 s; and before the 5 s watchdog could have fired, since that is
      // armed only once the page has arrived, after its request.
      expect(r.gaps.length, r.fail).toBe(1);
      expect(r.gaps[0], r.fail).toBeGreaterThanOrEqual(1400);
      expect(r.gaps[0], r.fail).toBeLessThan(5000);
    }
  });

  it('a view whose code fails to load says so, logs a [ui] line per try and shows on a later try', async () => {
    const ctx = await browser!.newContext({ viewport: VIEWPORT });
    const before = main!.stderr().length;
    let refused = 0;
    try {
      // The popup view's own chunk is cut off twice, as a dropped connection would, then
      // comes through (a cut-off preload of it counts too, so one try may see both).
      await ctx.route(/\/assets\/PopupView-[^/]*\.js(\?.*)?$/, (route) => {
        if (refused >= 2) return route.continue();
        refused++;
        return route.abort('connectionreset');
      });
      const page = await ctx.newPage();
      await page.goto(main!.origin + (await screen.viewPath('popup')));
      await expect
        .poll(() => page.locator('[role="alert"]').textContent(), { timeout: WAIT_MS })
        .toBe('Не удалось загрузить окно. Пробуем снова…');
      await page.locator('#app [data-view="popup"]').waitFor({ state: 'attached', timeout: WAIT_MS });
      expect(await page.locator('[role="alert"]').count()).toBe(0);
    } finally {
      await ctx.close();
    }
    frames.popup = await screen.reloadView('popup');
    expect(refused).toBe(2);
    const lines = () =>
      main!
        .stderr()
        .slice(before)
        .split('\n')
        .filter((l) => l.startsWith('[ui] popup: view popup failed to load'));
    await expect.poll(() => lines().length, { timeout: WAIT_MS }).toBeGreaterThanOrEqual(1);
    // Every failed try is logged once, numbered on across the page's reloads.
    const attempts = lines().map((l) => /\(attempt (\d+)\)/.exec(l)?.[1]);
    expect(attempts.length).toBeLessThanOrEqual(2);
    expect(attempts).toEqual(attempts.map((_, i) => String(i + 1)));
  });

  it('with the code withheld by the host, the page reloads every 5 s and shows nothing', async () => {
    const bar = await withheldScreen.frame('bar-0');
    await waitForCount('three loads of the withheld page', withheldLoads, 3, 30_000);
    const shown = await settled(bar, () => ({
      ready: window.__cvReady === true,
      views: document.querySelectorAll('[data-view]').length,
      elements: document.getElementById('app')?.children.length ?? -1,
      text: document.body.innerText.trim(),
    }));
    expect(shown).toEqual({ ready: false, views: 0, elements: 0, text: '' });
    expect(withheldAssets.length).toBeGreaterThan(0);
    expect(new Set(withheldAssets)).toEqual(new Set([404]));
    const between = gaps(withheldLoads.slice(0, 3));
    expect(between.length).toBe(2);
    for (const g of between) {
      expect(g).toBeGreaterThanOrEqual(3500);
      expect(g).toBeLessThanOrEqual(7500);
    }
  });
});
