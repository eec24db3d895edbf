// The desktop music widget against fake topics and replies: its four cards, the progress
// clock and the covered desktop, the line card's wheel, mixer, like and playlists.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { connected, mediaFixture, settle, track, XSS } from '../../../test/media-fixture';
import { setDesktopCovered } from '../covered.svelte';
import DeskMusic from './DeskMusic.svelte';

const { fake, sent } = mediaFixture('desktop-0', [
  'media_control',
  'volume_set',
  'volume_step',
  'volume_toggle_mute',
  'set_hit_lock',
  'app_volume_set',
]);

beforeEach(() => setDesktopCovered(false));

async function widget(opts: Record<string, unknown> = {}) {
  fake.emit('settings', { widget_opts: { music: opts } });
  const r = render(DeskMusic);
  await settle();
  return r;
}

describe('the cards', () => {
  it.each(['vinyl', 'poster', 'disc', 'line'])('%s shows the track and its own glyphs', async (style) => {
    const r = await widget({ style });
    fake.emit('media', track());
    await settle();
    const root = r.container.querySelector('.music')!;
    expect(root.classList.contains(`s-${style}`)).toBe(true);
    expect(root.querySelector('.title')?.textContent).toBe('Полёт шмеля');
    expect(r.getByLabelText('Пауза').textContent).toBe(String.fromCodePoint(61516));
    expect(r.getByLabelText('Следующий').textContent).toBe(String.fromCodePoint(61521));
    fake.emit('media', track({ playing: false }));
    await settle();
    expect(r.getByLabelText('Играть').textContent).toBe(String.fromCodePoint(61515));
  });

  it('an unknown style draws the vinyl card; nothing playing is an idle card, or nothing with hideIdle', async () => {
    let r = await widget({ style: 'round' });
    expect(r.container.textContent).toContain('Ничего не играет');
    fake.emit('media', track());
    await settle();
    expect(r.container.querySelector('.s-vinyl')).not.toBeNull();
    r.unmount();
    r = await widget({ hideIdle: true });
    expect(r.container.querySelector('.music')).toBeNull();
  });

  it('the colour: the accent until the cover is known, a named tint, a plain colour', async () => {
    for (const [opts, css] of [
      [{}, 'var(--accent)'],
      [{ color: 'rose' }, 'var(--tint-rose)'],
      [{ color: '#123456' }, '#123456'],
      [{ tint: false }, 'var(--accent)'],
    ] as const) {
      const r = await widget(opts);
      expect((r.container.querySelector('.music') as HTMLElement).style.getPropertyValue('--c')).toBe(css);
      r.unmount();
    }
  });

  it('runs no progress clock while the desktop is covered', async () => {
    const r = await widget({ style: 'disc' });
    fake.emit('media', track({ at: Date.now() }));
    await settle();
    const times = () => r.container.querySelector('.times')?.textContent;
    expect(times()).toBe('0:30 · 3:20');
    setDesktopCovered(true);
    await settle(3000);
    expect(times()).toBe('0:30 · 3:20');
    setDesktopCovered(false);
    await settle(1000);
    expect(times()).toBe('0:34 · 3:20');
  });

  it('shows outside text as text', async () => {
    const r = await widget({ style: 'poster' });
    fake.emit('media', track({ title: XSS, artist: XSS, source: XSS }));
    await settle();
    expect(r.container.querySelector('.title')?.textContent).toBe(XSS);
    expect(r.container.querySelector('img[src="x"]')).toBeNull();
  });
});

describe('the line card', () => {
  it('the wheel steps the music output by 2; the glyph mutes it; a slider from muted also unmutes', async () => {
    const r = await widget({ style: 'line' });
    fake.emit('media', track());
    fake.emit('music-volume', { level: 30, muted: true, device: 'Наушники' });
    await settle();
    const card = r.container.querySelector('.music')!;
    await fireEvent.wheel(card, { deltaY: -100 });
    await fireEvent.wheel(card, { deltaY: 100 });
    expect(sent('volume_step')).toEqual([
      { step: 2, music: true },
      { step: -2, music: true },
    ]);
    await fireEvent.click(r.getByLabelText('Выключить звук устройства'));
    const slider = r.getByLabelText('Общая громкость');
    await fireEvent.input(slider, { target: { value: '60' } });
    await fireEvent.input(slider, { target: { value: '62' } });
    expect(sent('volume_set')).toEqual([
      { level: 60, music: true },
      { level: 62, music: true },
    ]);
    expect(sent('volume_toggle_mute')).toEqual([{ music: true }, { music: true }]);
  });

  it('a pressed slider holds the hit lock and starts no frame drag', async () => {
    const r = await widget({ style: 'line' });
    fake.emit('media', track());
    await settle();
    const parentDown = vi.fn();
    r.container.addEventListener('pointerdown', parentDown);
    const slider = r.getByLabelText('Общая громкость');
    await fireEvent.pointerDown(slider);
    expect(sent('set_hit_lock')).toEqual([{ locked: true }]);
    expect(parentDown).not.toHaveBeenCalled();
    await fireEvent.pointerUp(slider);
    expect(sent('set_hit_lock')).toEqual([{ locked: true }, { locked: false }]);
  });

  it('the mixer asks app_volume every 1500 ms while open, says when the player is silent, closes 1800 ms after leaving', async () => {
    let answer: unknown = { level: 70, muted: false };
    fake.replies.set('app_volume', () => answer);
    const r = await widget({ style: 'line' });
    fake.emit('media', track());
    await settle();
    await fireEvent.contextMenu(r.container.querySelector('.vol')!);
    await settle();
    expect(sent('app_volume')).toEqual([{ source: 'Spotify.exe' }]);
    expect(r.getByLabelText('Громкость плеера')).toBeTruthy();
    answer = null;
    await settle(1500);
    expect(sent('app_volume')).toHaveLength(2);
    expect(r.container.querySelector('.mixer')?.textContent).toContain('сейчас не выводит звук');
    const card = r.container.querySelector('.music')!;
    await fireEvent.pointerLeave(card);
    await settle(1000);
    await fireEvent.pointerEnter(card);
    await fireEvent.pointerLeave(card);
    await settle(1799);
    expect(r.container.querySelector('.mixer')).not.toBeNull();
    await settle(1);
    expect(r.container.querySelector('.mixer')).toBeNull();
    await settle(3000);
    expect(sent('app_volume')).toHaveLength(3);
  });

  it('asks spotify_track 900 ms after the track changed; the like flips back on failure and shows why', async () => {
    const r = await widget({ style: 'line' });
    fake.emit('spotify', connected);
    fake.emit('media', track({ title: 'A' }));
    await settle(500);
    fake.emit('media', track({ title: 'B' }));
    await settle(899);
    expect(fake.sent('spotify_track')).toHaveLength(0);
    await settle(1);
    fake.sent('spotify_track')[0].resolve({ uri: 'u', name: 'B', saved: true });
    await settle();
    const heart = () => r.container.querySelector('.heart');
    expect(heart()?.textContent).toBe(String.fromCodePoint(61444));
    await fireEvent.click(r.container.querySelector('.cover-button')!);
    expect(heart()?.textContent).toBe(String.fromCodePoint(61578));
    fake.sent('spotify_like')[0].reject('library: 502');
    await settle();
    expect(heart()?.textContent).toBe(String.fromCodePoint(61444));
    expect(r.container.querySelector('.note')?.textContent).toBe('library: 502');
    await settle(4000);
    expect(r.container.querySelector('.note')).toBeNull();
  });

  it('lists the playlists once, as text, adds the track and closes 1100 ms later', async () => {
    fake.replies.set('spotify_playlists', () => [
      { id: 'p1', name: XSS, image: null },
      { id: 'p2', name: 'Вечер', image: null },
    ]);
    fake.replies.set('spotify_add_to_playlist', () => null);
    const r = await widget({ style: 'line' });
    fake.emit('spotify', connected);
    fake.emit('media', track());
    await settle();
    const cover = r.container.querySelector('.cover-button')!;
    await fireEvent.contextMenu(cover);
    await settle();
    const list = () => r.container.querySelector('.playlists');
    expect(list()?.querySelector('.playlist .name')?.textContent).toBe(XSS);
    expect(list()?.classList.contains('hit')).toBe(true);
    await fireEvent.click(list()!.querySelector('[data-id="p2"]')!);
    await settle();
    expect(sent('spotify_add_to_playlist')).toEqual([{ playlist: 'p2' }]);
    expect(list()?.textContent).toContain('Добавлено');
    await settle(1100);
    expect(list()).toBeNull();
    await fireEvent.contextMenu(cover);
    await settle();
    expect(fake.sent('spotify_playlists')).toHaveLength(1);
  });

  it('a Spotify that is not built or fails leaves an empty list with its text', async () => {
    fake.replies.set('spotify_playlists', () => {
      throw 'Command spotify_playlists not found';
    });
    const r = await widget({ style: 'line' });
    fake.emit('spotify', connected);
    fake.emit('media', track());
    await settle();
    await fireEvent.contextMenu(r.container.querySelector('.cover-button')!);
    await settle();
    expect(r.container.querySelector('.playlists .hint')?.textContent).toBe('Command spotify_playlists not found');
  });
});
