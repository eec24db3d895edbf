// The media, volume and notch panels against fake topics and replies: what they show, what
// they send and when.
import { beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import type { AudioDevice, MixerApp } from '../../../lib/contract';
import { resetFileIconCache } from '../../../lib/file-icons';
import { connected, mediaFixture, settle, track, XSS } from '../../../test/media-fixture';
import MediaPanel from './MediaPanel.svelte';
import NotchPanel from './NotchPanel.svelte';
import VolumePanel, { resetMixerIcons } from './VolumePanel.svelte';
import { notchFoot, notchGeometry, notchMeters } from './notch';

const { fake, sent } = mediaFixture('popup', [
  'media_control',
  'app_volume_set',
  'volume_set',
  'volume_toggle_mute',
  'mixer_set',
  'launch',
  'open_uri',
  'popup_open',
]);
const props = { from: null, tab: 'cpu' as const, setTab: () => {} };

beforeEach(() => {
  fake.emit('settings', { services: {} });
  resetMixerIcons();
  resetFileIconCache();
});

describe('media panel', () => {
  it('says nothing plays without media; shows the source, title, time and transport with it', async () => {
    const r = render(MediaPanel, props);
    await settle();
    expect(r.container.querySelector('.empty')?.textContent).toBe('Сейчас ничего не играет.');
    fake.emit('media', track({ at: Date.now() - 5000 }));
    await settle();
    expect(r.container.querySelector('.source')?.textContent).toBe('Spotify');
    expect(r.container.querySelector('.time')?.textContent).toBe('0:35');
    await fireEvent.click(r.getByLabelText('Пауза'));
    await fireEvent.click(r.getByLabelText('Следующий'));
    expect(sent('media_control')).toEqual([{ action: 'play_pause' }, { action: 'next' }]);
    await settle(2000);
    expect(r.container.querySelector('.time')?.textContent).toBe('0:37');
  });

  it.each([
    ['connected, on, Spotify', connected, {}, 'Spotify.exe', true],
    ['not connected', { ...connected, connected: false }, {}, 'Spotify.exe', false],
    ['service off', connected, { spotify: false }, 'Spotify.exe', false],
    ['another player', connected, {}, 'foobar2000.exe', false],
    ['the store app id', connected, {}, 'SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify', true],
  ])('like button: %s', async (_, status, services, source, shown) => {
    fake.emit('settings', { services });
    const r = render(MediaPanel, props);
    await settle();
    fake.emit('spotify', status);
    fake.emit('media', track({ source }));
    await settle();
    expect(r.container.querySelector('.like') !== null).toBe(shown);
  });

  it('asks spotify_track 300 ms after the last track change; a click flips at once and back on failure', async () => {
    const r = render(MediaPanel, props);
    await settle();
    fake.emit('spotify', connected);
    fake.emit('media', track({ title: 'A' }));
    await settle(200);
    fake.emit('media', track({ title: 'B' }));
    await settle(299);
    expect(fake.sent('spotify_track')).toHaveLength(0);
    const like = () => r.container.querySelector('.like') as HTMLButtonElement;
    // Unknown: a click does nothing.
    await fireEvent.click(like());
    expect(fake.sent('spotify_like')).toHaveLength(0);
    await settle(1);
    expect(fake.sent('spotify_track')).toHaveLength(1);
    fake.sent('spotify_track')[0].resolve({ uri: 'spotify:track:1', name: 'B', saved: false });
    await settle();
    expect(like().title).toBe('Добавить в любимые');
    await fireEvent.click(like());
    expect(like().classList.contains('liked')).toBe(true);
    expect(sent('spotify_like')).toEqual([{ on: true }]);
    fake.sent('spotify_like')[0].reject('library: 500');
    await settle();
    expect(like().classList.contains('liked')).toBe(false);
  });

  it('asks the player volume now and every 2 s while visible; null hides the row', async () => {
    let answer: unknown = { level: 40, muted: false };
    fake.replies.set('app_volume', () => answer);
    const r = render(MediaPanel, props);
    await settle();
    fake.emit('media', track());
    await settle();
    expect(sent('app_volume')).toEqual([{ source: 'Spotify.exe' }]);
    expect(r.getByLabelText('Громкость плеера')).toBeTruthy();
    await settle(4000);
    expect(sent('app_volume')).toHaveLength(3);
    answer = null;
    await settle(2000);
    expect(r.queryByLabelText('Громкость плеера')).toBeNull();
    fake.emit('popup:hidden', null);
    await settle(6000);
    expect(sent('app_volume')).toHaveLength(4);
    fake.emit('popup:show', { kind: 'media', from: null });
    await settle();
    expect(sent('app_volume')).toHaveLength(5);
  });

  it('shows a title and artist that look like markup as text', async () => {
    const r = render(MediaPanel, props);
    await settle();
    fake.emit('media', track({ title: XSS, artist: XSS }));
    await settle();
    expect(r.container.querySelector('.title')?.textContent).toBe(XSS);
    expect(r.container.querySelector('img[src="x"]')).toBeNull();
  });
});

describe('volume panel', () => {
  const devices: AudioDevice[] = [
    { id: 'spk', name: 'Динамики (Realtek(R) Audio)', form: 1, default: true },
    { id: 'usb', name: 'Наушники (USB Audio)', form: 3, default: false },
  ];
  const app = (over: Partial<MixerApp>): MixerApp => ({
    key: 'C:\\Apps\\player.exe',
    name: 'Player',
    level: 50,
    muted: false,
    active: true,
    device: null,
    ...over,
  });

  it('loads the mixer at once and every 1500 ms from popup:show until popup:hidden', async () => {
    fake.replies.set('mixer_apps', () => []);
    const r = render(VolumePanel, props);
    await settle();
    expect(fake.sent('mixer_apps')).toHaveLength(1);
    expect(r.container.textContent).toContain('Сейчас ни одно приложение не выводит звук.');
    await settle(3000);
    expect(fake.sent('mixer_apps')).toHaveLength(3);
    fake.emit('popup:hidden', null);
    await settle(4500);
    expect(fake.sent('mixer_apps')).toHaveLength(3);
    fake.emit('popup:show', { kind: 'volume', from: null });
    await settle(1500);
    expect(fake.sent('mixer_apps')).toHaveLength(5);
  });

  it('a dragged row keeps its value across a refresh; others follow the list', async () => {
    let level = 50;
    fake.replies.set('mixer_apps', () => [app({ level }), app({ key: 'C:\\b.exe', name: 'B', level })]);
    fake.replies.set('file_icon', () => {
      throw 'no icon';
    });
    const r = render(VolumePanel, props);
    await settle();
    const slider = r.getByLabelText('Громкость: Player') as HTMLInputElement;
    await fireEvent.pointerDown(slider);
    await fireEvent.input(slider, { target: { value: '80' } });
    expect(sent('mixer_set')).toEqual([{ key: 'C:\\Apps\\player.exe', level: 80 }]);
    level = 20;
    await settle(1500);
    expect((r.getByLabelText('Громкость: Player') as HTMLInputElement).value).toBe('80');
    expect((r.getByLabelText('Громкость: B') as HTMLInputElement).value).toBe('20');
    await fireEvent.pointerUp(r.getByLabelText('Громкость: Player'));
    await settle(1500);
    expect((r.getByLabelText('Громкость: Player') as HTMLInputElement).value).toBe('20');
  });

  it('a drag of the muted master sends one volume_toggle_mute and keeps its value meanwhile', async () => {
    fake.replies.set('mixer_apps', () => []);
    const r = render(VolumePanel, props);
    await settle();
    fake.emit('volume', { level: 30, muted: true, device: 'Динамики' });
    await settle();
    const master = r.getByLabelText('Общая громкость') as HTMLInputElement;
    expect(master.value).toBe('0');
    expect(r.container.querySelector('.master .value')?.textContent).toBe('off');
    await fireEvent.pointerDown(master);
    await fireEvent.input(master, { target: { value: '40' } });
    // The level the native side had before the drag comes back while the pointer is down.
    fake.emit('volume', { level: 30, muted: true, device: 'Динамики' });
    await settle();
    await fireEvent.input(master, { target: { value: '45' } });
    await fireEvent.pointerUp(master);
    expect(sent('volume_set')).toEqual([{ level: 40 }, { level: 45 }]);
    expect(fake.sent('volume_toggle_mute')).toHaveLength(1);
  });

  it('system sounds get their glyph and no icon request; a second opening asks no icon', async () => {
    fake.replies.set('mixer_apps', () => [app({}), app({ key: 'system', name: 'Системные звуки', device: null })]);
    fake.replies.set('file_icon', () => {
      throw 'no icon';
    });
    let r = render(VolumePanel, props);
    await settle();
    expect(sent('file_icon')).toEqual([{ path: 'C:\\Apps\\player.exe', size: 32 }]);
    const system = r.container.querySelector('.app[data-key="system"] .app-icon')!;
    expect(system.textContent?.trim()).toBe('\u{F0F3}');
    expect(r.container.querySelector('.app[data-key="C:\\\\Apps\\\\player.exe"] .app-icon')?.textContent?.trim()).toBe(
      '\u{F001}',
    );
    r.unmount();
    r = render(VolumePanel, props);
    await settle(3000);
    expect(fake.sent('file_icon')).toHaveLength(1);
  });

  it('names from outside are text', async () => {
    fake.replies.set('mixer_apps', () => [app({ name: XSS, device: XSS })]);
    fake.replies.set('file_icon', () => {
      throw 'no icon';
    });
    const r = render(VolumePanel, props);
    await settle();
    fake.emit('audio-devices', [{ id: 'x', name: XSS, form: 1, default: true }]);
    await settle();
    expect(r.container.querySelector('.app .name')?.textContent).toContain(XSS);
    expect(r.container.querySelector('.picker .title')?.textContent).toBe(XSS);
    expect(r.container.querySelector('img[src="x"]')).toBeNull();
  });

  it('picking a device marks it default at once and goes back to the last list when the switch fails', async () => {
    fake.replies.set('mixer_apps', () => []);
    const r = render(VolumePanel, props);
    await settle();
    fake.emit('audio-devices', devices);
    await settle();
    const title = () => r.container.querySelector('.picker .current .title')?.textContent;
    expect(title()).toBe('Realtek(R) Audio');
    await fireEvent.click(r.container.querySelector('.picker .current')!);
    await fireEvent.click(r.container.querySelector('.picker .card[data-id="usb"]')!);
    expect(title()).toBe('USB Audio');
    expect(sent('audio_set_default')).toEqual([{ id: 'usb' }]);
    fake.sent('audio_set_default')[0].reject('0x80070490');
    await settle();
    expect(title()).toBe('Realtek(R) Audio');
  });
});

describe('notch', () => {
  it.each([
    [null, { a: 540, h: 40, inset: 0 }],
    [[300, 36], { a: 300, h: 36, inset: 120 }],
    [[700, 44], { a: 540, h: 44, inset: 0 }],
  ] as const)('anchor %j', (from, geo) => expect(notchGeometry(from as never)).toEqual(geo));

  const stats = { cpu: 12.4, mem_used: 4, mem_total: 16, disk_used: 0, disk_total: 0, uptime: 0, down: 2048, up: 1024 };

  it('meters: CPU and memory, Claude with only a week gives one "Claude · неделя"', () => {
    const meters = notchMeters(stats, { claude: { session: null, week: { pct: 72.4, resets: 0 }, paused: false } }, {});
    expect(meters.map((m) => [m.name, m.text, m.level])).toEqual([
      ['ЦП', '12%', ''],
      ['Память', '25%', ''],
      ['Claude · неделя', '72%', 'warn'],
    ]);
  });

  it('meters: both windows give two; paused or switched off gives none', () => {
    const usage = {
      codex: { session: { pct: 95 }, week: { pct: 10 }, paused: false },
      claude: { session: { pct: 5 }, paused: true },
    };
    expect(notchMeters(null, usage, {}).map((m) => [m.name, m.level])).toEqual([
      ['Codex · сеанс', 'danger'],
      ['Codex · неделя', ''],
    ]);
    expect(notchMeters(null, usage, { services: { codex: false } })).toEqual([]);
  });

  it('foot: traffic as the face writes it, OpenCode tokens while enabled', () => {
    const opencode = { today: { input: 1200000, output: 34567 }, error: null, paused: false };
    expect(notchFoot(stats, opencode, {})).toEqual(['↓ 2 KB/s  ↑ 1 KB/s', 'OpenCode: 1.2M ток. сегодня']);
    expect(notchFoot(null, opencode, { services: { opencode: false } })).toEqual([]);
  });

  it('repeats the centre items; a click on its clock asks for the calendar popup', async () => {
    fake.emit('settings', {
      bar_items: { left: ['cpu'], center: ['clock'], right: [] },
      bar_theme: { style: 'notch' },
    });
    const r = render(NotchPanel, { ...props, shown: true });
    await settle();
    const panel = r.container.querySelector('.notch-panel') as HTMLElement;
    expect(panel.dataset.anchor).toBe('540x40');
    expect(panel.dataset.inset).toBe('0');
    expect(document.getElementById('notch-theme')?.textContent).toContain('.notch-panel');
    const clock = r.container.querySelector('.notch-head .item.clock')!;
    await fireEvent.pointerUp(clock, { button: 0 });
    await settle();
    expect(sent('popup_open').map((a) => a.kind)).toEqual(['calendar']);
  });
});
