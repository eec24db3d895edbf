// The media texts and numbers: player names, the running position, time texts, cover bytes
// and the colour taken from a cover.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { MediaState } from './contract';
import { coverColorOf, coverTracker, looksLikeImage, playbackPosition, sourceName, timeText } from './media';
import { setTransport } from './shell/transport';
import { FakeTransport, flush } from '../test/fake-transport';
import { track } from '../test/media-fixture';

const media = (over: Partial<MediaState>): MediaState => track({ title: 't', artist: 'a', ...over });

describe('sourceName', () => {
  it.each([
    ['Spotify.exe', 'Spotify'],
    ['Vendor.Player_1a2b!Vendor.Player', 'Player'],
    ['foobar2000.EXE', 'foobar2000'],
    ['AIMP', 'AIMP'],
    ['Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic', 'ZuneMusic'],
    ['', ''],
  ])('%s → %s', (source, name) => expect(sourceName(source)).toBe(name));
});

describe('playbackPosition', () => {
  const now = 1_700_000_100_000;
  it.each([
    ['playing, at 5 s ago', media({ at: now - 5000 }), 35000],
    ['paused ignores at', media({ playing: false, at: now - 5000 }), 30000],
    ['past the duration holds at the duration', media({ at: now - 500000 }), 200000],
    ['playing without at holds', media({ at: 0 }), 30000],
    ['no duration', media({ duration: 0, at: now - 5000 }), 0],
    ['a clock behind the player never goes below 0', media({ position: 1000, at: now + 60000 }), 0],
  ])('%s', (_, m, ms) => expect(playbackPosition(m, now)).toBe(ms));

  it('is shown as minutes and two-digit seconds', () => {
    expect(timeText(playbackPosition(media({ at: now - 5000 }), now))).toBe('0:35');
    expect(timeText(200000)).toBe('3:20');
    expect(timeText(59999)).toBe('0:59');
    expect(timeText(3_600_000)).toBe('60:00');
  });
});

describe('cover bytes', () => {
  it.each([
    ['png', [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a], true],
    ['jpeg', [0xff, 0xd8, 0xff, 0xe0, 0], true],
    ['text', [...new TextEncoder().encode('<html>')], false],
    ['empty', [], false],
  ])('%s', (_, bytes, ok) => expect(looksLikeImage(new Uint8Array(bytes))).toBe(ok));
});

describe('coverTracker', () => {
  const fake = new FakeTransport('popup');
  beforeAll(() => setTransport(fake));
  beforeEach(() => {
    fake.requests.length = 0;
    fake.replies.clear();
  });
  const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).buffer;

  it('drops the answer for an older thumb and keeps only the newest cover', async () => {
    const seen: (string | null)[] = [];
    const t = coverTracker((u) => seen.push(u));
    t.update(1);
    t.update(2);
    const [first, second] = fake.sent('media_thumbnail');
    second.resolve(PNG);
    await flush();
    first.resolve(PNG);
    await flush();
    expect(seen.filter((u) => u !== null).length).toBe(1);
    expect(seen.at(-1)).toMatch(/^blob:/);
    t.dispose();
  });

  it('bytes that are no picture, a failure or thumb 0 leave no cover', async () => {
    const seen: (string | null)[] = [];
    const t = coverTracker((u) => seen.push(u));
    fake.replies.set('media_thumbnail', () => new TextEncoder().encode('not a picture').buffer);
    t.update(3);
    await flush();
    fake.replies.set('media_thumbnail', () => {
      throw 'no cover';
    });
    t.update(4);
    await flush();
    t.update(0);
    expect(seen.every((u) => u === null)).toBe(true);
    expect(fake.sent('media_thumbnail').length).toBe(2);
  });
});

describe('coverColorOf', () => {
  const hsl = ([r, g, b]: number[]) => {
    const [R, G, B] = [r / 255, g / 255, b / 255];
    const max = Math.max(R, G, B);
    const min = Math.min(R, G, B);
    const l = (max + min) / 2;
    const s = max === min ? 0 : l > 0.5 ? (max - min) / (2 - max - min) : (max - min) / (max + min);
    return { s, l };
  };
  const fill = (n: number, rgb: number[]) => Array.from({ length: n }, () => [...rgb, 255]).flat();

  it.each([
    ['black', fill(576, [0, 0, 0])],
    ['mid grey', fill(576, [128, 128, 128])],
    ['white', fill(576, [255, 255, 255])],
    ['black and white', [...fill(288, [0, 0, 0]), ...fill(288, [255, 255, 255])]],
  ])('a %s cover stays grey and readable', (_, px) => {
    const c = coverColorOf(px);
    expect(c[0]).toBe(c[1]);
    expect(c[1]).toBe(c[2]);
    const { s, l } = hsl(c);
    expect(s).toBe(0);
    expect(l).toBeGreaterThanOrEqual(0.58 - 0.002);
    expect(l).toBeLessThanOrEqual(0.72 + 0.002);
  });

  it('a dark red cover becomes a readable red; colourful pixels outweigh a grey background', () => {
    const red = coverColorOf(fill(576, [60, 5, 5]));
    expect(red[0]).toBeGreaterThan(red[1] * 2);
    const { s, l } = hsl(red);
    expect(s).toBeGreaterThanOrEqual(0.45 - 0.01);
    expect(s).toBeLessThanOrEqual(0.9 + 0.01);
    expect(l).toBeGreaterThanOrEqual(0.58 - 0.01);

    const mostlyGrey = coverColorOf([...fill(500, [90, 90, 90]), ...fill(76, [20, 90, 230])]);
    expect(mostlyGrey[2]).toBeGreaterThan(mostlyGrey[0]);
  });
});
