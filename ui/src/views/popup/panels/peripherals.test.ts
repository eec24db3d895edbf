// Reading the battery tool's files and the charge arithmetic of the peripherals panel.
import { describe, expect, it } from 'vitest';
import {
  ageText,
  batterySegments,
  cursorText,
  deviceView,
  estimate,
  nearestSample,
  parseHistory,
  parseState,
  parseTime,
  remainingText,
  windowStats,
  type Sample,
} from './peripherals';

const NOW = new Date(2026, 11, 17, 12, 0, 0).getTime();
const MIN = 60_000;
const HOUR = 60 * MIN;
const iso = (ms: number) => new Date(ms).toISOString();
const s = (minAgo: number, percent: number, charging = 0): Sample => ({ at: NOW - minAgo * MIN, percent, charging });

// Every 10 minutes from 80% an hour ago down to 74% now.
const falling = Array.from({ length: 7 }, (_, i) => s(60 - i * 10, 80 - i));

describe('reading the files', () => {
  it.each([
    ['seven fraction digits', '2026-12-17T09:00:00.1234567Z', Date.UTC(2026, 11, 17, 9, 0, 0, 123)],
    ['an offset', '2026-12-17T12:00:00.5+03:00', Date.UTC(2026, 11, 17, 9, 0, 0, 500)],
    ['no fraction', '2026-12-17T09:00:00Z', Date.UTC(2026, 11, 17, 9)],
    ['local time', '2026-12-17 12:00:00', NOW],
    ['garbage', 'вчера', null],
    ['a month 13', '2026-13-01T00:00:00Z', null],
  ])('time: %s', (_name, text, ms) => expect(parseTime(text)).toBe(ms));

  it('history: a BOM, CRLF, short lines, other devices, bad times and percents are skipped', () => {
    const t1 = '2026-12-17T09:00:00.1234567Z';
    const text = [
      '\uFEFFtime,device,percent,charging',
      `${t1},mouse,80,0`,
      `${t1},headset,55,1\r`,
      `${t1},keyboard,40,0`,
      `${t1},mouse,80`,
      `later,mouse,80,0`,
      `${t1},mouse,,0`,
      `${t1},mouse,abc,0`,
      '',
      `${t1},mouse,79,0`,
    ].join('\n');
    const h = parseHistory(text);
    const at = Date.UTC(2026, 11, 17, 9, 0, 0, 123);
    expect(h.mouse).toEqual([
      { at, percent: 80, charging: 0 },
      { at, percent: 79, charging: 0 },
    ]);
    expect(h.headset).toEqual([{ at, percent: 55, charging: 1 }]);
    expect(parseHistory(null)).toEqual({ mouse: [], headset: [] });
  });

  it('state: an object, else null', () => {
    expect(parseState('\uFEFF{"mouse":{"percent":5}}')).toEqual({ mouse: { percent: 5 } });
    expect(parseState('{"mouse":')).toBeNull();
    expect(parseState('[1]')).toBeNull();
    expect(parseState(null)).toBeNull();
  });
});

describe('window statistics and the estimate', () => {
  it('samples 60 minutes apart: used, but no active time and no rate', () => {
    const st = windowStats([s(120, 100), s(60, 90)], NOW, 3)!;
    expect(st.used).toBe(10);
    expect(st.active).toBe(0);
    expect(st.rate).toBeNull();
  });

  it('80 to 74% every 10 minutes: −6% and 6 %/h in every window; the estimate from 6 h', () => {
    for (const h of [1, 3, 6]) {
      const st = windowStats(falling, NOW, h)!;
      expect(st.used).toBe(6);
      expect(st.rate).toBeCloseTo(6);
    }
    expect(windowStats(falling, NOW, 1)!.full).toBe(true);
    expect(windowStats(falling, NOW, 6)!.full).toBe(false);
    const e = estimate(falling, 74, NOW)!;
    expect(e.window).toBe(6);
    expect(remainingText(e.hours)).toBe('12 ч 20 мин');
  });

  it('fewer than two samples give no statistics', () => {
    expect(windowStats([s(10, 50)], NOW, 1)).toBeNull();
    // one before the window and nothing inside
    expect(windowStats([s(200, 50), s(90, 49)], NOW, 1)).toBeNull();
  });

  it('a charging sample marks the window and keeps it out of the estimate', () => {
    const samples = [s(300, 60), s(290, 61, 1), ...falling];
    const st = windowStats(samples, NOW, 6)!;
    expect(st.charged).toBe(true);
    // The 3-hour window still starts from the charged sample (and sees the rise): 1 h is left.
    expect(windowStats(samples, NOW, 3)!.charged).toBe(true);
    expect(estimate(samples, 74, NOW)!.window).toBe(1);
    expect(estimate([s(20, 50), s(10, 55, 1), s(0, 60, 1)], 60, NOW)).toBeNull();
  });

  it.each([
    [1.5, '1 ч 30 мин'],
    [0.2 / 60, '1 мин'],
    [25, '1 д 1 ч'],
    [0.5, '30 мин'],
  ])('remaining %s h reads %s', (h, text) => expect(remainingText(h)).toBe(text));

  it.each([
    [undefined, 'нет данных'],
    [iso(NOW - 30_000), 'только что'],
    [iso(NOW - 5 * MIN), '5 мин назад'],
    [iso(NOW - 3 * HOUR), '3 ч назад'],
  ])('age of %s', (t, text) => expect(ageText(t, NOW)).toBe(text));
});

describe('a device', () => {
  const present = (over: object) => ({ present: true, updated: iso(NOW - MIN), ...over });

  it.each([
    ['not present', 'mouse', { mouse: { present: false, percent: 50 } }, 'не подключено'],
    [
      'headset off though charging',
      'headset',
      { headset: present({ online: 0, charging: 1, percent: 40 }) },
      'выключены',
    ],
    ['headset charging', 'headset', { headset: present({ online: 1, charging: 1, percent: 40 }) }, '⚡ заряжается'],
    ['low', 'mouse', { mouse: present({ percent: 20 }) }, '⚠ низкий заряд'],
    ['asleep', 'mouse', { mouse: present({ percent: 60, updated: iso(NOW - 6 * MIN) }) }, 'спит'],
    ['working', 'mouse', { mouse: present({ percent: 60 }) }, 'в работе'],
  ] as const)('status: %s', (_name, key, state, text) => {
    expect(deviceView(key, state, [], NOW).status.text).toBe(text);
  });

  it('invalid state and no history: not connected, dashes everywhere', () => {
    const v = deviceView('mouse', parseState('{'), parseHistory(null).mouse, NOW);
    expect(v.status.text).toBe('не подключено');
    expect(v.percentText).toBe('—');
    expect(v.meter).toBe('danger');
    expect(v.tiles.map((t) => t.value)).toEqual(['—', '—', '—']);
    expect(v.estimate).toEqual({ label: 'хватит на', value: '—', sub: 'мало данных' });
    expect(v.foot).toBe('последний замер: нет данных');
  });

  it('the tiles of a steady drain', () => {
    const v = deviceView('mouse', { mouse: present({ percent: 74 }) }, falling, NOW);
    expect(v.tiles).toEqual([
      { label: 'за 1 ч', value: '−6%', sub: '6,0 %/ч' },
      { label: 'за 3 ч', value: '−6%', sub: '6,0 %/ч' },
      { label: 'за 6 ч', value: '−6%', sub: '6,0 %/ч' },
    ]);
    expect(v.estimate).toEqual({ label: 'хватит на', value: '12 ч 20 мин', sub: 'по 6 ч' });
    expect(v.foot).toBe('последний замер: 1 мин назад');
    const charged = deviceView('headset', { headset: present({ percent: 74 }) }, [s(30, 50), s(20, 60, 1)], NOW);
    expect(charged.tiles[0]).toEqual({ label: 'за 1 ч', value: '0%', sub: 'была зарядка' });
  });
});

describe('the six-hour chart', () => {
  it('gaps over 15 minutes split it; a lone sample is a segment of one', () => {
    const samples = [s(400, 99), s(300, 90), s(290, 89), s(200, 80), s(10, 60), s(0, 59)];
    const segs = batterySegments(samples, NOW);
    expect(segs.map((g) => g.length)).toEqual([2, 1, 2]);
    expect(segs[2][1]).toMatchObject({ x: 340, y: 64 - 0.59 * 64 });
    expect(segs[0][0].x).toBeCloseTo((60 / 360) * 340);
  });

  it('the pointer picks the nearest sample in time', () => {
    const samples = [s(300, 90), s(10, 60, 1)];
    const near = nearestSample(samples, NOW, 0.99)!;
    expect(near.percent).toBe(60);
    const d = new Date(near.at);
    const hhmm = `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
    expect(cursorText(near)).toBe(`${hhmm} · 60% ⚡`);
    expect(cursorText(samples[0])).not.toContain('⚡');
  });
});
