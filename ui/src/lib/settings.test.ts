import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTransport } from './shell/transport';
import { FakeTransport, flush } from '../test/fake-transport';
import { initSettings, patchSettings, setWidgetOpt, settingsState, widgetOpt } from './settings.svelte';

// The store is one per page, so the whole file shares one page and one transport.
const fake = new FakeTransport('settings');
// The last value the native side published.
let stored: Record<string, unknown>;
let hubGetsAtStart = 0;

function publish(value: Record<string, unknown>): void {
  stored = value;
  fake.emit('settings', value);
}

function rootStyle(name: string): string {
  return document.documentElement.style.getPropertyValue(name);
}

beforeAll(async () => {
  setTransport(fake);
  fake.replies.set('hub_get', () => null);
  initSettings();
  initSettings();
  await flush();
  hubGetsAtStart = fake.sent('hub_get').length;
});

beforeEach(() => {
  publish({ accent: 'sky', bar_mode: { '0,0': 'auto' }, widget_opts: { clock: { seconds: true } } });
  fake.requests.length = 0;
  fake.replies.delete('settings_set');
});

describe('initSettings', () => {
  it('subscribes once however often it is called', () => {
    // each subscription asks for the stored value once
    expect(hubGetsAtStart).toBe(1);
    expect(settingsState.value).toEqual(stored);
  });

  it.each([
    ['violet', '#c4b5fd', '#a78bfa'],
    ['rose', '#fda4af', '#fb7185'],
    ['no-such-accent', '#7dd3fc', '#38bdf8'],
    [undefined, '#7dd3fc', '#38bdf8'],
  ])('accent %s colours the window %s / %s', (accent, base, strong) => {
    publish({ accent: 'mint' });
    publish(accent === undefined ? {} : { accent });
    expect(rootStyle('--accent')).toBe(base);
    expect(rootStyle('--accent-strong')).toBe(strong);
  });

  it('derives the soft and line accents from --accent, so they follow the chosen one', () => {
    const css = readFileSync(join(import.meta.dirname, 'styles/base.css'), 'utf8');
    expect(css).toMatch(/--accent-soft:\s*color-mix\(in srgb, var\(--accent\) 20%, transparent\);/);
    expect(css).toMatch(/--accent-line:\s*color-mix\(in srgb, var\(--accent\) 45%, transparent\);/);
  });
});

describe('patchSettings', () => {
  it('shows the merge at once, sends the patch, and takes the confirmed value when it comes', async () => {
    fake.replies.set('settings_set', () => null);
    const request = patchSettings({ accent: 'mint' });
    expect(settingsState.value).toEqual({ ...stored, accent: 'mint' });
    expect(fake.sent('settings_set')[0].args).toEqual({ patch: { accent: 'mint' } });
    await expect(request).resolves.toBeNull();
    publish({ ...stored, accent: 'mint', extra: 1 });
    expect(settingsState.value).toEqual(stored);
  });

  it('goes back to the confirmed value and hands the error text over when refused', async () => {
    const before = settingsState.value;
    const request = patchSettings({ bar_mode: 'pinned' });
    expect(settingsState.value).toMatchObject({ bar_mode: 'pinned' });
    fake.sent('settings_set')[0].reject('invalid type: string "pinned", expected a map');
    await expect(request).rejects.toBe('invalid type: string "pinned", expected a map');
    expect(settingsState.value).toEqual(before);
  });

  it('keeps other patches still on their way when one is refused', async () => {
    const first = patchSettings({ accent: 'peach' });
    const refused = patchSettings({ bar_mode: 7 });
    const third = patchSettings({ desk_icons: false });
    const [a, b, c] = fake.sent('settings_set');
    b.reject('refused');
    await expect(refused).rejects.toBe('refused');
    expect(settingsState.value).toEqual({ ...stored, accent: 'peach', desk_icons: false });
    a.resolve(null);
    c.resolve(null);
    await Promise.all([first, third]);
  });
});

describe('widget options', () => {
  it.each([
    ['clock', 'seconds', true],
    ['clock', 'format', 'fallback'],
    ['media', 'seconds', 'fallback'],
    ['nulled', 'k', null],
    ['notAnObject', 'k', 'fallback'],
    ['clock', 'toString', 'fallback'],
  ])('widgetOpt(%s, %s) is %s', (widget, key, expected) => {
    publish({ widget_opts: { clock: { seconds: true }, nulled: { k: null }, notAnObject: 3 } });
    expect(widgetOpt(widget, key, 'fallback')).toBe(expected);
  });

  it('falls back when widget_opts itself is missing', () => {
    publish({});
    expect(widgetOpt('clock', 'seconds', 5)).toBe(5);
  });

  it('setWidgetOpt sends the whole widget_opts with one key changed or created', async () => {
    fake.replies.set('settings_set', () => null);
    publish({ widget_opts: { clock: { seconds: true, format: 'HH:mm' }, media: { cover: false } } });
    await setWidgetOpt('clock', 'seconds', false);
    await setWidgetOpt('battery', 'warn', 20);
    publish({});
    await setWidgetOpt('clock', 'seconds', true);
    expect(fake.sent('settings_set').map((r) => r.args.patch)).toEqual([
      { widget_opts: { clock: { seconds: false, format: 'HH:mm' }, media: { cover: false } } },
      {
        widget_opts: {
          clock: { seconds: false, format: 'HH:mm' },
          media: { cover: false },
          battery: { warn: 20 },
        },
      },
      { widget_opts: { clock: { seconds: true } } },
    ]);
  });
});
