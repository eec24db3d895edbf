// How soon after the program starts every view is ready, with two monitors: the time from
// spawning the program to each view's first bridge reply and to its ready flag, taken inside
// the pages. Prints a `[bench]` line per start and the median over the starts; the time itself
// is a benchmark figure, not a condition of the test (a loaded machine is slower). What is a
// condition: once a view has its first reply, nothing is left to fetch before its root view
// exists (every file of the start was asked for with the page).
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CHROMIUM, Program, Screen, TWO_MONITORS, WAIT_MS } from './program-support';

const LABELS = ['bar-0', 'bar-1', 'desktop-0', 'desktop-1', 'popup'];
const STARTS = 5;

declare global {
  interface Window {
    __startup?: { socketOpen?: number; firstReply?: number; ready?: number };
  }
}

let browser: Browser | undefined;

beforeAll(async () => {
  browser = await chromium.launch(CHROMIUM);
});

afterAll(async () => {
  await browser?.close();
});

/** Milliseconds since the epoch, in the page, for times the page takes itself. */
type PageTimes = {
  navigation: number;
  document: number;
  script: number;
  socketOpen: number;
  firstReply: number;
  ready: number;
};

/** Per view: the files the page asked for after its first reply and before its ready flag. */
type LateFetches = Record<string, string[]>;

/** The labels of the views in the state the screen's page came with. */
type Served = string[];

async function startOnce(): Promise<{
  address: number;
  screen: number;
  views: Record<string, PageTimes>;
  late: LateFetches;
  served: Served;
}> {
  const context = await browser!.newContext({ viewport: { width: 1600, height: 700 } });
  // Every frame notes when its bridge opened and when the first reply to a request came.
  await context.addInitScript(() => {
    const Native = window.WebSocket;
    const now = () => performance.timeOrigin + performance.now();
    window.__startup = {};
    class Timed extends Native {
      constructor(url: string | URL, protocols?: string | string[]) {
        super(url, protocols);
        if (!String(url).includes('/bridge')) return;
        this.addEventListener('open', () => (window.__startup!.socketOpen ??= now()));
        this.addEventListener('message', (ev: MessageEvent) => {
          const reply = typeof ev.data !== 'string' || /^\s*\{\s*"id"/.test(ev.data);
          if (reply) window.__startup!.firstReply ??= now();
        });
      }
    }
    window.WebSocket = Timed;
    let ready: boolean | undefined;
    Object.defineProperty(window, '__cvReady', {
      configurable: true,
      get: () => ready,
      set: (v: boolean | undefined) => {
        ready = v;
        if (v) window.__startup!.ready ??= now();
      },
    });
  });
  // The browser and the screen's tab are there before the program starts, as the desktop
  // and a web view runtime are for the real program: the time counts from the spawn.
  const tab = await context.newPage();
  const t0 = Date.now();
  const program = await Program.start({ monitors: TWO_MONITORS });
  // When the program had published the screen's address, and when the screen was drawn.
  const address = Date.now() - t0;
  try {
    const screen = await Screen.open(context, program, tab);
    const drawn = Date.now() - t0;
    const out: Record<string, PageTimes> = {};
    const late: LateFetches = {};
    for (const label of LABELS) {
      const frame = await screen.frame(label);
      await frame.waitForFunction(
        () => window.__startup?.firstReply !== undefined && window.__startup?.ready !== undefined,
        undefined,
        { timeout: WAIT_MS },
      );
      late[label] = await frame.evaluate(() => {
        const { firstReply, ready } = window.__startup!;
        return performance
          .getEntriesByType('resource')
          .filter((e) => {
            const at = performance.timeOrigin + e.startTime;
            return at > firstReply! && at < ready!;
          })
          .map((e) => new URL(e.name).pathname);
      });
      const t = await frame.evaluate(() => {
        const nav = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming;
        const scripts = performance
          .getEntriesByType('resource')
          .filter((e) => (e as PerformanceResourceTiming).initiatorType === 'script');
        const end = (ms: number) => performance.timeOrigin + ms;
        return {
          navigation: performance.timeOrigin,
          document: end(nav.responseEnd),
          script: end(Math.max(nav.responseEnd, ...scripts.map((s) => s.responseEnd))),
          socketOpen: window.__startup!.socketOpen!,
          firstReply: window.__startup!.firstReply!,
          ready: window.__startup!.ready!,
        };
      });
      out[label] = Object.fromEntries(Object.entries(t).map(([k, v]) => [k, v - t0])) as PageTimes;
    }
    // Read after the timing, so as not to add to it.
    const served = await screen.page.evaluate(() => {
      const text = document.querySelector('meta[name="kelvane-screen-state"]')?.getAttribute('content') ?? '{}';
      const views = (JSON.parse(text) as { state?: { views?: { label: string }[] } }).state?.views ?? [];
      return views.map((v) => v.label);
    });
    return { address, screen: drawn, views: out, late, served };
  } finally {
    await context.close();
    await program.stop();
  }
}

describe('start-up', () => {
  it(
    'every view of both monitors gets its first bridge reply and is ready after a fresh start, with nothing left to fetch after the reply',
    { timeout: 300_000 },
    async () => {
      const slowest: number[] = [];
      for (let i = 0; i < STARTS; i++) {
        const { address, screen, views: times, late, served } = await startOnce();
        expect(Object.keys(times).sort()).toEqual(LABELS);
        // The address is out once the start has made every window, so the screen's page
        // comes with all of them and none waits for the screen's connection to learn of it.
        expect(served.filter((l) => LABELS.includes(l)).sort()).toEqual(LABELS);
        for (const t of Object.values(times)) {
          // In order: the page loads, connects its bridge, and then gets its reply.
          expect(t.navigation).toBeLessThanOrEqual(t.socketOpen);
          expect(t.socketOpen).toBeLessThanOrEqual(t.firstReply);
        }
        expect(late).toEqual(Object.fromEntries(LABELS.map((l) => [l, []])));
        const worst = Math.max(...Object.values(times).map((t) => t.ready));
        const replied = Math.max(...Object.values(times).map((t) => t.firstReply));
        slowest.push(worst);
        const parts = LABELS.map((l) => {
          const t = times[l];
          const f = (n: number) => n.toFixed(0);
          return `${l} nav ${f(t.navigation)} doc ${f(t.document)} script ${f(t.script)} ws ${f(t.socketOpen)} reply ${f(t.firstReply)} ready ${f(t.ready)}`;
        });
        console.log(
          `[bench] start ${i + 1}: every view ready ${worst.toFixed(0)} ms after the spawn, every first reply ${replied.toFixed(0)} ` +
            `(screen address ${address}, screen drawn ${screen}; ${parts.join('; ')})`,
        );
      }
      const sorted = [...slowest].sort((a, b) => a - b);
      console.log(
        `[bench] every view ready after the start, two monitors: median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms ` +
          `over ${STARTS} starts (${slowest.map((s) => s.toFixed(0)).join(', ')})`,
      );
    },
  );
});
