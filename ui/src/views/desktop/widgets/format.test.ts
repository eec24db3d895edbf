import { describe, expect, it } from 'vitest';
import {
  calendarDays,
  chartPath,
  heatClass,
  minuteDelay,
  percentOf,
  secondDelay,
  sizeText,
  snap8,
  speedText,
  textBar,
  uptimeText,
  widgetColor,
} from './format';

describe('texts', () => {
  it.each([
    [0, '0 B/s'],
    [1023, '1023 B/s'],
    [1024, '1 KB/s'],
    [1024 * 1024 - 1, '1024 KB/s'],
    [1024 * 1024, '1 MB/s'],
    [5.6 * 1024 * 1024, '6 MB/s'],
  ])('speed %d -> %s', (v, want) => expect(speedText(v)).toBe(want));

  it.each([
    [512 * 1024 ** 2, '512 MB'],
    [1024 ** 3, '1.00 GB'],
    [1.5 * 1024 ** 3, '1.50 GB'],
  ])('size %d -> %s', (v, want) => expect(sizeText(v)).toBe(want));

  it.each([
    [2 * 86400 + 5 * 3600 + 59, '2 д 5 ч'],
    [5 * 3600 + 12 * 60, '5 ч 12 мин'],
    [12 * 60 + 59, '12 мин'],
    [0, '0 мин'],
  ])('uptime %d -> %s', (v, want) => expect(uptimeText(v)).toBe(want));

  it.each([
    [0, '░'.repeat(14)],
    [50, '█'.repeat(7) + '░'.repeat(7)],
    [100, '█'.repeat(14)],
    [130, '█'.repeat(14)],
  ])('text bar %d', (p, want) => expect(textBar(p)).toBe(want));

  it.each([
    [75, true, 'warm'],
    [74, true, ''],
    [90, true, 'hot'],
    [99, false, ''],
  ])('heat of %d (heat %s) is %j', (p, heat, want) => expect(heatClass(p, heat)).toBe(want));

  it('a total of 0 gives 0 %', () => {
    expect(percentOf(5, 0)).toBe(0);
    expect(percentOf(undefined, 10)).toBe(0);
    expect(percentOf(1, 3)).toBe(33);
  });

  it.each([
    ['accent', 'var(--accent)'],
    ['#123456', '#123456'],
    ['mint', 'var(--tint-mint)'],
  ])('colour %s', (name, want) => expect(widgetColor(name)).toBe(want));
});

describe('drag snapping', () => {
  it.each([
    [61, 64],
    [59, 56],
    [51, 48],
    [52, 56],
    [-4, 0],
    [-5, -8],
  ])('%d -> %d', (v, want) => expect(snap8(v) + 0).toBe(want));
});

describe('chart path', () => {
  it('draws nothing for fewer than two values', () => {
    expect(chartPath([], 44, 100)).toBe('');
    expect(chartPath([5], 44, 100)).toBe('');
  });
  it('is right-aligned, clipped at the maximum and closed along the base', () => {
    const step = 228 / 59;
    expect(chartPath([0, 50, 200], 44, 100)).toBe(
      `M${(228 - 2 * step).toFixed(1)},44.0L${(228 - 2 * step).toFixed(1)},44.0L${(228 - step).toFixed(1)},23.0L228.0,2.0L228,44.0Z`,
    );
  });
  it('sixty values span the whole width', () => {
    expect(chartPath(new Array(60).fill(0), 28, 65536).startsWith('M0.0,28.0')).toBe(true);
  });
});

describe('calendar', () => {
  const summary = (d: Date) => {
    const days = calendarDays(d);
    return { count: days.length, first: days[0], today: days.filter((x) => x.today).map((x) => x.day) };
  };
  it('a month starting on a Monday begins with its 1st', () => {
    // June 2026 starts on a Monday.
    const s = summary(new Date(2026, 5, 17, 12));
    expect(s.count).toBe(42);
    expect(s.first).toEqual({ day: 1, dim: false, weekend: false, today: false });
    expect(s.today).toEqual([17]);
  });
  it('a month starting on a Sunday shows six days of the previous month first', () => {
    // November 2026 starts on a Sunday.
    const days = calendarDays(new Date(2026, 10, 3));
    expect(days.slice(0, 7).map((d) => [d.day, d.dim])).toEqual([
      [26, true],
      [27, true],
      [28, true],
      [29, true],
      [30, true],
      [31, true],
      [1, false],
    ]);
    expect(days.slice(0, 7).map((d) => d.weekend)).toEqual([false, false, false, false, false, true, true]);
  });
});

describe('timers', () => {
  it('the minute tick fires 50 ms after the full minute', () => {
    const at = new Date(2026, 0, 1, 23, 59, 59, 990).getTime();
    expect(at + minuteDelay(at)).toBe(new Date(2026, 0, 2, 0, 0, 0, 50).getTime());
  });
  it('the second tick fires 10 ms after the full second', () => {
    expect(secondDelay(12_345_678)).toBe(1000 - 678 + 10);
  });
});
