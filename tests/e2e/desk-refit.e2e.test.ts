// A pinned bar turned off in the real program: the desktop window grows onto the freed
// strip and the stored widget positions move by the strip's height in CSS pixels, so the
// widgets stay where they were on the screen.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { BridgeClient, CHROMIUM, Program, Screen, TWO_MONITORS, waitUntil } from './program-support';

let browser: Browser | undefined;
let program: Program | undefined;

afterAll(async () => {
  await browser?.close();
  await program?.stop();
});

describe('refit after a work-area change', () => {
  it('shifts the widgets of the monitor whose bar stopped reserving its strip', async () => {
    program = await Program.start({
      monitors: TWO_MONITORS,
      settings: {
        bar_mode: { '0,0': 'pinned' },
        widgets: { '0,0': [{ id: 'clock', x: 100, y: 100 }], '1920,0': [{ id: 'cpu', x: 5, y: 5 }] },
      },
    });
    browser = await chromium.launch(CHROMIUM);
    const context = await browser.newContext();
    const screen = await Screen.open(context, program);
    const client = await BridgeClient.open(context, program);
    await client.connect('desktop-0', await screen.viewPath('desktop-0'));

    const surface = async () => {
      const r = (await client.request('desktop-0', 'desk_surface')) as { ok: { work: number[]; scale: number } };
      return r.ok;
    };
    const before = await waitUntil('the pinned strip', async () => {
      const s = await surface();
      return s.work[1] > 0 ? s : null;
    });
    const strip = before.work[1];

    const set = await client.request('desktop-0', 'settings_set', { patch: { bar_mode: { '0,0': 'off' } } });
    expect(set).toEqual({ ok: null });

    const file = path.join(program.dataDir, 'settings.json');
    const stored = await waitUntil('the shifted widgets', () => {
      const s = JSON.parse(readFileSync(file, 'utf8')) as { widgets: Record<string, { y: number }[]> };
      return s.widgets['0,0'][0].y !== 100 ? s.widgets : null;
    });
    expect(stored['0,0']).toEqual([{ id: 'clock', x: 100, y: 100 + strip / before.scale }]);
    expect(stored['1920,0']).toEqual([{ id: 'cpu', x: 5, y: 5 }]);
    expect(program.stderr()).not.toContain('[settings] settings not saved');
  });
});
