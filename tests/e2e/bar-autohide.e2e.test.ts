// Auto-hide in the running program: the pointer moved on the virtual screen reaches the
// stand-in desktop, rests at a monitor's top edge, and the bar of that monitor is revealed,
// then concealed once the pointer has left it. The bars' windows are drawn where they are
// registered, and a bar in mode "off" is not drawn at all.
import { chromium, type Browser, type BrowserContext } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, CHROMIUM, Program, Screen, waitUntil } from './program-support';

const VIEWPORT = { width: 1600, height: 700 };

let program: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext;
let screen: Screen;
let client: BridgeClient;

/** Moves the real mouse over the screen page to a desktop position (physical pixels). */
async function pointTo(x: number, y: number) {
  const at = await screen.page.evaluate(
    ([px, py]) => {
      const desk = document.getElementById('desk')!;
      const box = desk.getBoundingClientRect();
      // The desk is drawn from the desktop's top-left corner, scaled to fit the stage.
      const rects = [...document.querySelectorAll<HTMLElement>('.monitor')].map((m) =>
        (m.dataset.rect ?? '').split(',').map(Number),
      );
      const left = Math.min(...rects.map((r) => r[0]));
      const top = Math.min(...rects.map((r) => r[1]));
      const right = Math.max(...rects.map((r) => r[2]));
      const scale = box.width / (right - left);
      return { x: box.left + (px - left + 0.25) * scale, y: box.top + (py - top + 0.25) * scale };
    },
    [x, y] as const,
  );
  await screen.page.mouse.move(at.x, at.y, { steps: 4 });
  await waitUntil(`the pointer at ${x},${y}`, async () => {
    const p = await screen.page.locator('#pointer').evaluate((e) => [Number(e.dataset.x), Number(e.dataset.y)]);
    return p[0] === x && p[1] === y;
  });
}

async function barVisible(label: string): Promise<unknown> {
  const reply = (await client.request('popup', 'hub_get', { topic: `bar-visible:${label}` })) as { ok?: unknown };
  return reply.ok;
}

beforeAll(async () => {
  program = await Program.start({
    settings: { bar_mode: { '1920,0': 'off' } },
  });
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext({ viewport: VIEWPORT });
  screen = await Screen.open(context, program);
  client = await BridgeClient.open(context, program);
  await client.connect('popup', await screen.viewPath('popup'));
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
});

describe('bars on the virtual screen', () => {
  it('draws the auto bar at its registered rectangle and the off bar not at all', async () => {
    await waitUntil(
      'the bar windows drawn',
      async () => (await screen.box('bar-0').getAttribute('data-rect')) !== null,
    );
    expect(await screen.box('bar-0').getAttribute('data-rect')).toBe('10,6,1910,46');
    expect(await screen.box('bar-0').evaluate((e) => e.classList.contains('hidden'))).toBe(false);
    expect(await screen.box('bar-1').evaluate((e) => e.classList.contains('hidden'))).toBe(true);
    expect(await barVisible('bar-0')).toBe(false);
    expect(await barVisible('bar-1')).toBe(false);
  });

  it('reveals the bar when the pointer rests at the top edge and conceals it after it leaves', async () => {
    await pointTo(900, 600);
    expect(await barVisible('bar-0')).toBe(false);
    await pointTo(700, 0);
    await waitUntil('bar-0 revealed', async () => (await barVisible('bar-0')) === true);
    // Inside the bar's margin it stays revealed.
    await pointTo(700, 40);
    await new Promise((r) => setTimeout(r, 700));
    expect(await barVisible('bar-0')).toBe(true);
    await pointTo(900, 600);
    await waitUntil('bar-0 concealed', async () => (await barVisible('bar-0')) === false);
    expect(await barVisible('bar-1')).toBe(false);
  });
});
