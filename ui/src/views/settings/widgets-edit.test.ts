// The widgets page's placements and the players the music widget follows.
import { describe, expect, it } from 'vitest';
import {
  blockedSources,
  homedList,
  monitorsHolding,
  musicColor,
  placedList,
  playerChips,
  playerName,
  placementsOf,
  primaryMonitor,
  storedList,
  toggledBlocked,
  WIDGET_KINDS,
} from './widgets-edit';

const mon = (key: string, primary = false) => ({ key, name: key, width: 1920, height: 1080, primary });
const clock = WIDGET_KINDS[0];

describe('widget placements', () => {
  it('counts only listed monitors; a placement for an unplugged monitor does not', () => {
    const widgets = { '0,0': [{ id: 'music', x: 1, y: 2 }], '-1920,0': [{ id: 'clock', x: 1, y: 2 }], '1920,0': 'x' };
    const listed = [mon('0,0', true), mon('1920,0')];
    expect(monitorsHolding(widgets, listed, 'clock')).toEqual([]);
    expect(monitorsHolding(widgets, listed, 'music')).toEqual(['0,0']);
  });

  it('places at home once, removes, and moves home leaving the others', () => {
    const list = [
      { id: 'clock', x: 500, y: 600 },
      { id: 'music', x: 7, y: 8 },
    ];
    expect(placedList(list, clock, true)).toEqual([
      { id: 'music', x: 7, y: 8 },
      { id: 'clock', x: 48, y: 48 },
    ]);
    expect(placedList(list, clock, false)).toEqual([{ id: 'music', x: 7, y: 8 }]);
    expect(homedList(list, clock)).toEqual([
      { id: 'clock', x: 48, y: 48 },
      { id: 'music', x: 7, y: 8 },
    ]);
  });

  // Elements the page does not understand (hand-written, or from a later version) go back
  // unchanged and in their place, whichever change the page makes.
  it('writes back what it does not understand, unchanged and in place', () => {
    const odd = [
      'note',
      { id: 'clock', x: 500, y: 600, pinned: true },
      42,
      { x: 1, y: 2 },
      null,
      { id: 7 },
      { id: 'music', x: 7, y: 8 },
      [1, 2],
    ];
    const widgets = { '0,0': odd };
    expect(storedList(widgets, '0,0')).toBe(odd);
    expect(storedList(widgets, '1920,0')).toEqual([]);
    expect(storedList({ '0,0': 'x' }, '0,0')).toEqual([]);
    expect(placementsOf(widgets, '0,0').map((p) => p.id)).toEqual(['clock', 'music']);
    const list = storedList(widgets, '0,0');
    // Everything but the clock, as stored.
    const others = odd.filter((_, i) => i !== 1);
    expect(placedList(list, clock, false)).toEqual(others);
    expect(placedList(list, clock, true)).toEqual([...others, { id: 'clock', x: 48, y: 48 }]);
    expect(homedList(list, clock)).toEqual(['note', { id: 'clock', x: 48, y: 48, pinned: true }, ...others.slice(1)]);
    expect(odd[1]).toEqual({ id: 'clock', x: 500, y: 600, pinned: true });
  });

  it('switching on takes the primary monitor, else the first', () => {
    expect(primaryMonitor([mon('1920,0'), mon('0,0', true)])?.key).toBe('0,0');
    expect(primaryMonitor([mon('1920,0'), mon('0,0')])?.key).toBe('1920,0');
    expect(primaryMonitor([])).toBeUndefined();
  });
});

describe('music players', () => {
  it.each([
    ['Spotify.exe', 'Spotify'],
    ['Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic', 'ZuneMusic'],
    ['chrome.EXE', 'chrome'],
    ['308046B0AF4A39CB', '308046B0AF4A39CB'],
  ])('%s is called %s', (id, name) => expect(playerName(id)).toBe(name));

  it('without a stored list blocks what the default filter leaves out', () => {
    const known = ['Spotify.exe', 'Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic', 'chrome.exe'];
    expect(blockedSources(undefined, known)).toEqual(['chrome.exe']);
    expect(blockedSources([], known)).toEqual([]);
    expect(blockedSources(['old.exe', 3], known)).toEqual(['old.exe']);
  });

  it('lists known and blocked sources sorted, and flips one', () => {
    expect(playerChips(['b.exe', 'a.exe'], ['c.exe', 'a.exe'])).toEqual(['a.exe', 'b.exe', 'c.exe']);
    expect(toggledBlocked(['chrome.exe'], 'chrome.exe')).toEqual([]);
    expect(toggledBlocked([], 'chrome.exe')).toEqual(['chrome.exe']);
  });

  it.each([
    [{}, 'cover'],
    [{ tint: false }, 'accent'],
    [{ tint: false, color: 'rose' }, 'rose'],
    [{ tint: true }, 'cover'],
  ])('music colour of %j is %s', (opts, color) => expect(musicColor(opts)).toBe(color));
});
