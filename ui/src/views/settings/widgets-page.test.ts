// The widgets page against a fake bridge: placements per monitor, options, players and
// the output device; a refused placement shows its text in the view's line.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { initSettings } from '../../lib/settings.svelte';
import { setTransport } from '../../lib/shell/transport';
import { FakeTransport, flush } from '../../test/fake-transport';
import SettingsView from './SettingsView.svelte';
import WidgetsPage from './WidgetsPage.svelte';

globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof ResizeObserver;

const fake = new FakeTransport('settings');
const sent = (cmd: string) => fake.sent(cmd).map((r) => r.args);
const patches = () => sent('settings_set').map((a) => a.patch as Record<string, unknown>);
const XSS = '<img src=x onerror=alert(1)>';
const MONITORS = [
  { key: '0,0', name: 'Основной', width: 1920, height: 1080, primary: true },
  { key: '1920,0', name: 'Второй', width: 1280, height: 1024, primary: false },
];

beforeAll(() => {
  setTransport(fake);
  initSettings();
});

beforeEach(() => {
  fake.requests.length = 0;
  fake.replies.clear();
  fake.replies.set('hub_get', () => null);
  fake.replies.set('settings_set', () => null);
  fake.replies.set('settings_widgets', () => null);
});

afterEach(() => cleanup());

const $ = (sel: string) => document.querySelector<HTMLElement>(sel);
const text = (sel: string) => $(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const pressed = (sel: string) => [...document.querySelectorAll(sel)].map((e) => e.getAttribute('aria-pressed'));

async function page(settings: Record<string, unknown>, monitors = MONITORS) {
  fake.emit('settings', settings);
  render(WidgetsPage, { monitors });
  await flush();
}

describe('the widgets page', () => {
  it('the switch places a widget at home on the primary monitor; unplugged placements leave it off', async () => {
    await page({ widgets: { '-1920,0': [{ id: 'clock', x: 5, y: 5 }], '0,0': [{ id: 'music', x: 1, y: 1 }] } });
    const sw = $('[data-widget="clock"] [role="switch"]')!;
    expect(sw.getAttribute('aria-checked')).toBe('false');
    expect(sw.getAttribute('aria-label')).toBe('Часы');
    await fireEvent.click(sw);
    expect(sent('settings_widgets')).toEqual([
      {
        mon: '0,0',
        list: [
          { id: 'music', x: 1, y: 1 },
          { id: 'clock', x: 48, y: 48 },
        ],
      },
    ]);
  });

  it('a widget on two monitors: off sends one list per monitor, "Вернуть на место" moves both home', async () => {
    await page({
      widgets: {
        '0,0': [{ id: 'system', x: 900, y: 10 }],
        '1920,0': [
          { id: 'clock', x: 1, y: 1 },
          { id: 'system', x: 5, y: 6 },
        ],
      },
    });
    expect(pressed('[data-widget="system"] [data-monitor]')).toEqual(['true', 'true']);
    await fireEvent.click($('[data-widget="system"] [data-home]')!);
    expect(sent('settings_widgets')).toEqual([
      { mon: '0,0', list: [{ id: 'system', x: 300, y: 48 }] },
      {
        mon: '1920,0',
        list: [
          { id: 'clock', x: 1, y: 1 },
          { id: 'system', x: 300, y: 48 },
        ],
      },
    ]);
    fake.requests.length = 0;
    await fireEvent.click($('[data-widget="system"] [role="switch"]')!);
    expect(sent('settings_widgets')).toEqual([
      { mon: '0,0', list: [] },
      { mon: '1920,0', list: [{ id: 'clock', x: 1, y: 1 }] },
    ]);
    // Placements come back through the settings only.
    fake.emit('settings', { widgets: { '0,0': [], '1920,0': [{ id: 'clock', x: 1, y: 1 }] } });
    await flush();
    fake.requests.length = 0;
    await fireEvent.click($('[data-widget="clock"] [data-monitor="0,0"]')!);
    expect(sent('settings_widgets')).toEqual([{ mon: '0,0', list: [{ id: 'clock', x: 48, y: 48 }] }]);
  });

  it('a hand-written list keeps what the page does not understand, in place', async () => {
    const odd = ['note', { id: 'clock', x: 1, y: 1 }, { x: 3 }, 7, { id: 'music', x: 2, y: 2 }];
    await page({ widgets: { '0,0': odd } });
    await fireEvent.click($('[data-widget="clock"] [role="switch"]')!);
    await fireEvent.click($('[data-widget="system"] [role="switch"]')!);
    expect(sent('settings_widgets')).toEqual([
      { mon: '0,0', list: ['note', { x: 3 }, 7, { id: 'music', x: 2, y: 2 }] },
      { mon: '0,0', list: [...odd, { id: 'system', x: 300, y: 48 }] },
    ]);
  });

  it('options show their defaults, and each write sends the whole widget_opts', async () => {
    await page({
      widget_look: 'solid',
      widgets: {
        '0,0': [
          { id: 'clock', x: 1, y: 1 },
          { id: 'music', x: 1, y: 1 },
          { id: 'system', x: 1, y: 1 },
        ],
      },
      widget_opts: { music: { tint: false }, system: { color: '#123456' } },
    });
    expect(text('[data-look-hint]')).toBe('Непрозрачная карточка с тенью. Музыка рисует свою карточку в любом случае.');
    expect(text('[data-widget="clock"] [data-flag="seconds"]')).toBe('Секунды');
    expect(text('[data-widget="clock"] [data-flag="date"]')).toBe('✓ Дату');
    expect($('[data-widget="music"] [data-color][aria-pressed="true"]')!.dataset.color).toBe('accent');
    expect($('[data-widget="system"] [data-color][aria-pressed="true"]')!.dataset.color).toBe('any');
    expect($('[data-widget="system"] [data-color="cover"]')).toBeNull();
    expect($('[data-widget="system"] [data-opt="style:graphs"]')!.getAttribute('aria-pressed')).toBe('true');
    await fireEvent.click($('[data-widget="clock"] [data-flag="seconds"]')!);
    expect(patches().at(-1)).toEqual({
      widget_opts: { music: { tint: false }, system: { color: '#123456' }, clock: { seconds: true } },
    });
    await fireEvent.click($('[data-widget="music"] [data-layer="top"]')!);
    expect(patches().at(-1)!.widget_opts).toMatchObject({ music: { tint: false, top: true } });
    await fireEvent.click($('[data-look="clear"]')!);
    expect(patches().at(-1)).toEqual({ widget_look: 'clear' });
  });

  it('players: short names, the default filter, a browser chip stores an empty list; names only as text', async () => {
    await page({ widgets: { '0,0': [{ id: 'music', x: 1, y: 1 }] } });
    expect(text('[data-widget="music"]')).toContain('Сейчас ничего не открыто: запустите плеер, и он появится здесь.');
    fake.emit('media-sources', ['chrome.exe']);
    await flush();
    expect(pressed('[data-player]')).toEqual(['false']);
    await fireEvent.click($('[data-player="chrome.exe"]')!);
    expect(patches().at(-1)).toEqual({ widget_opts: { music: { blocked: [] } } });
    await flush();
    expect(pressed('[data-player]')).toEqual(['true']);
    fake.emit('media-sources', ['Spotify.exe', 'Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic', XSS]);
    fake.emit('settings', { widgets: { '0,0': [{ id: 'music', x: 1, y: 1 }] } });
    await flush();
    const chips = [...document.querySelectorAll<HTMLElement>('[data-player]')];
    expect(chips.map((c) => [c.title, c.textContent!.trim(), c.getAttribute('aria-pressed')])).toEqual([
      [XSS, XSS.slice(XSS.lastIndexOf('.') + 1), 'false'],
      ['Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic', '✓ ZuneMusic', 'true'],
      ['Spotify.exe', '✓ Spotify', 'true'],
    ]);
    expect(document.querySelector('[data-widget="music"] img')).toBeNull();
  });

  it('the device picker: a stored device no longer listed, and a pick of "Как в Windows"', async () => {
    await page({
      widgets: { '0,0': [{ id: 'music', x: 1, y: 1 }] },
      widget_opts: { music: { device: 'gone' } },
    });
    fake.emit('audio-devices', [{ id: 'spk', name: 'Динамики (Realtek Audio)', form: 1, default: true }]);
    await flush();
    expect(text('[data-widget="music"] .picker .current .title')).toBe('Устройство отключено');
    await fireEvent.click($('[data-widget="music"] .picker .current')!);
    await fireEvent.click($('[data-widget="music"] .picker [data-id=""]')!);
    expect(patches().at(-1)).toEqual({ widget_opts: { music: { device: '' } } });
    await flush();
    expect(text('[data-widget="music"] .picker .current .title')).toBe('Как в Windows');
    expect(text('[data-widget="music"] .picker .current .sub')).toBe('сейчас: Динамики');
  });

  it('without monitors the switch places nothing and the monitor row is empty', async () => {
    await page({ widgets: { '0,0': [{ id: 'clock', x: 1, y: 1 }] } }, []);
    await fireEvent.click($('[data-widget="clock"] [role="switch"]')!);
    expect(sent('settings_widgets')).toEqual([]);
  });

  it('a refused settings_widgets shows its text in the view’s line and leaves the placement shown', async () => {
    fake.replies.set('settings_monitors', () => MONITORS);
    fake.replies.set('desk_layout', () => null);
    fake.replies.set('settings_widgets', () => {
      throw 'list: expected an array';
    });
    fake.emit('settings', { widgets: {} });
    render(SettingsView);
    await flush();
    await fireEvent.click($('.nav-row[data-page="widgets"]')!);
    await flush();
    await fireEvent.click($('[data-widget="calendar"] [role="switch"]')!);
    await flush();
    expect(text('.error-line')).toBe('list: expected an array');
    expect($('[data-widget="calendar"] [role="switch"]')!.getAttribute('aria-checked')).toBe('false');
  });
});
