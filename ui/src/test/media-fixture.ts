// What the media views' tests share: a fake transport for one window with the settings
// store on it, fake timers, the replies the media commands get, and a playing track.
import { afterEach, beforeAll, beforeEach, vi } from 'vitest';
import type { MediaState } from '../lib/contract';
import { initSettings } from '../lib/settings.svelte';
import { setTransport } from '../lib/shell/transport';
import { FakeTransport, flush } from './fake-transport';

export const XSS = '<img src=x onerror=alert(1)>';
export const connected = { client_id: 'c', connected: true, user: 'u', redirect: '' };

export const track = (over: Partial<MediaState> = {}): MediaState => ({
  title: 'Полёт шмеля',
  artist: 'Оркестр',
  playing: true,
  source: 'Spotify.exe',
  thumb: 0,
  duration: 200000,
  position: 30000,
  at: 0,
  ...over,
});

/**
 * The transport of the window `label` for the file's tests: before each test its requests
 * and replies are cleared, `hub_get` and each of `answered` answer null at once, and the
 * clocks are fake until the test ends.
 */
export function mediaFixture(label: string, answered: string[]) {
  const fake = new FakeTransport(label);
  beforeAll(() => {
    setTransport(fake);
    initSettings();
  });
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
    fake.requests.length = 0;
    fake.replies.clear();
    fake.replies.set('hub_get', () => null);
    for (const cmd of answered) fake.replies.set(cmd, () => null);
  });
  afterEach(() => vi.useRealTimers());
  return { fake, sent: (cmd: string) => fake.sent(cmd).map((r) => r.args) };
}

/** Lets pending work run, `ms` of fake time pass, and what that started run too. */
export async function settle(ms = 0) {
  await flush();
  if (ms) await vi.advanceTimersByTimeAsync(ms);
  await flush();
}
