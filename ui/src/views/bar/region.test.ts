import { describe, expect, it } from 'vitest';
import { computeRegion, type RegionInput } from './region';

const base: RegionInput = {
  style: 'islands',
  dpr: 1,
  innerWidth: 1000,
  innerHeight: 46,
  visible: true,
  transitioning: false,
  moving: false,
  shapes: [],
  radiusVar: '14px',
};

describe('computeRegion', () => {
  it('scales an island by the pixel ratio and limits nothing below half its height', () => {
    const r = computeRegion({ ...base, dpr: 1.5, shapes: [{ left: 10, top: 3, width: 100.4, height: 40 }] });
    expect(r).toEqual({ rects: [[15, 5, 151, 60]], radius: 21 });
  });

  it.each([
    ['hidden: nothing', { visible: false }, [], 21],
    ['sliding: the whole window', { transitioning: true }, [[0, 0, 1500, 69]], 21],
    ['open dynamic bar: the whole window', { moving: true }, [[0, 0, 1500, 69]], 21],
  ])('%s', (_name, over, rects, radius) => {
    const r = computeRegion({ ...base, dpr: 1.5, shapes: [{ left: 1, top: 1, width: 50, height: 40 }], ...over });
    expect(r).toEqual({ rects, radius });
  });

  it('a capsule radius is limited to half the smallest shape', () => {
    const r = computeRegion({
      ...base,
      style: 'chips',
      radiusVar: '999px',
      shapes: [
        { left: 0, top: 0, width: 60, height: 34 },
        { left: 70, top: 0, width: 60, height: 30 },
      ],
    });
    expect(r.radius).toBe(15);
  });

  it.each([
    ['minimal caps the radius at 10', 'minimal', '14px', 10],
    ['an unparsable radius reads as 14', 'islands', '', 14],
  ])('%s', (_name, style, radiusVar, radius) => {
    expect(
      computeRegion({ ...base, style, radiusVar, shapes: [{ left: 0, top: 0, width: 10, height: 40 }] }).radius,
    ).toBe(radius);
  });

  it('drops shapes of no width', () => {
    const r = computeRegion({ ...base, shapes: [{ left: 0, top: 0, width: 0, height: 40 }] });
    expect(r.rects).toEqual([]);
  });
});
