// The system and network panels' numbers, chart geometry and route tags.
import { describe, expect, it } from 'vitest';
import type { ConnectionsApp } from '../../../lib/contract';
import { chartMax, chartShape, durationText, moreText, percentText, routeTag, sizeText, speedText } from './sysformat';

const GIB = 1024 ** 3;

describe('panel numbers', () => {
  it.each([
    [10 * GIB, '10,0 ГБ'],
    [9.5 * GIB, '9,50 ГБ'],
    [GIB, '1,00 ГБ'],
    [512 * 1024 ** 2, '512 МБ'],
    [1536, '2 КБ'],
    [0, '0 КБ'],
  ])('size %s = %s', (b, text) => expect(sizeText(b)).toBe(text));

  it.each([
    [1600, '2 КБ/с'],
    [1048576, '1,0 МБ/с'],
    [15.5 * 1048576, '15,5 МБ/с'],
    [1023, '1023 Б/с'],
    [0, '0 Б/с'],
  ])('speed %s = %s', (b, text) => expect(speedText(b)).toBe(text));

  it.each([
    [7.26, '7,3%'],
    [12.6, '13%'],
    [0, '0,0%'],
    [100, '100%'],
  ])('percent %s = %s', (p, text) => expect(percentText(p)).toBe(text));

  it.each([
    [3700, '1 ч 01 мин'],
    [59 * 60, '59 мин'],
    [30, '0 мин'],
  ])('duration %s s = %s', (s, text) => expect(durationText(s)).toBe(text));
});

describe('line chart', () => {
  it('one sample draws nothing; points run across 300 with one decimal', () => {
    expect(chartShape([5], 100, 56)).toBeNull();
    expect(chartShape([], 100, 56)).toBeNull();
    const shape = chartShape([0, 50, 100], 100, 56)!;
    expect(shape.line).toBe('0.0,56.0 150.0,28.0 300.0,0.0');
    expect(shape.area).toBe('M0,56 L0.0,56.0 L150.0,28.0 L300.0,0.0 L300,56 Z');
  });

  it('the default top is 1.15 × the largest value, at least 1.15', () => {
    expect(chartMax([{ values: [0, 0.5] }])).toBeCloseTo(1.15);
    expect(chartMax([{ values: [10] }, { values: [40] }])).toBeCloseTo(46);
  });
});

describe('connections', () => {
  const app = (count: number, vpn: number, remotes = 4): ConnectionsApp => ({
    name: 'x',
    exe: '',
    pid: 1,
    count,
    vpn,
    remotes: Array.from({ length: remotes }, (_, i) => `10.0.0.${i}:443`),
  });

  it.each([
    ['all through the VPN', app(3, 3), '10.8.1.2', { text: 'VPN', tinted: false }],
    ['some', app(5, 2), '10.8.1.2', { text: 'VPN 2/5', tinted: true }],
    ['none', app(5, 0), '10.8.1.2', { text: 'напрямую', tinted: true }],
    ['no VPN address: no tag', app(5, 0), null, null],
  ])('route tag: %s', (_name, a, ip, tag) => expect(routeTag(a, ip)).toEqual(tag));

  it('the connections beyond the listed addresses', () => {
    expect(moreText(app(6, 0, 4))).toBe('и ещё 2');
    expect(moreText(app(4, 0, 4))).toBe('');
  });
});
