import { describe, expect, it } from 'vitest';
import {
  clockDelay,
  clockLong,
  clockShort,
  cut,
  memClass,
  memSize,
  pushCpu,
  sparkline,
  speed,
  volumeIcon,
} from './format';

describe('texts of the faces', () => {
  it.each([
    ['a'.repeat(42), 42, 'a'.repeat(42)],
    ['a'.repeat(43), 42, `${'a'.repeat(42)}...`],
  ])('cut %s', (text, n, expected) => expect(cut(text, n)).toBe(expected));

  it.each([
    [0, '0 B/s'],
    [1023, '1023 B/s'],
    [1024, '1 KB/s'],
    [1048575, '1024 KB/s'],
    [1048576 * 2.6, '3 MB/s'],
  ])('speed %d', (x, text) => expect(speed(x)).toBe(text));

  it.each([
    [512 * 1024 * 1024, '512 MB'],
    [1024 ** 3 * 7.456, '7.46 GB'],
  ])('memSize %d', (x, text) => expect(memSize(x)).toBe(text));

  it.each([
    [40, 'status-low'],
    [41, 'status-medium'],
    [70, 'status-medium'],
    [90, 'status-high'],
    [91, 'status-critical'],
  ])('memory %d%% is %s', (p, cls) => expect(memClass(p)).toBe(cls));

  it.each([
    [0, false, '\u{F026}'],
    [10, false, '\u{F026}'],
    [11, false, '\u{F027}'],
    [60, false, '\u{F027}'],
    [61, false, '\u{F028}'],
    [80, true, '\u{EEE8}'],
  ])('volume %d muted %s', (level, muted, icon) => expect(volumeIcon(level, muted)).toBe(icon));

  it('sparkline picks one of nine bars', () => {
    expect(sparkline([0, 11, 23, 50, 99, 100])).toBe('▁▁▂▄██');
  });

  it('CPU values 10, 10, 20 add two history entries', () => {
    let h: number[] = [];
    let last: number | null = null;
    for (const v of [10, 10, 20]) {
      h = pushCpu(h, last, v);
      last = v;
    }
    expect(h).toEqual([10, 20]);
    expect(pushCpu([1, 2, 3, 4, 5, 6, 7, 8], 8, 9)).toEqual([2, 3, 4, 5, 6, 7, 8, 9]);
  });
});

describe('clock', () => {
  const d = new Date(2026, 11, 16, 9, 5, 7);
  it('short and long forms', () => {
    expect(clockShort(d)).toBe('Ср 16 дек   09:05');
    expect(clockLong(d)).toBe('Среда, 16 декабря 2026   09:05:07');
  });
  it('wakes 20 ms after the next boundary', () => {
    expect(clockDelay(d.getTime() + 250, false)).toBe(60000 - 7250 + 20);
    expect(clockDelay(d.getTime() + 250, true)).toBe(770);
  });
});
