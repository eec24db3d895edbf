import { describe, expect, it } from 'vitest';
import { trackRows } from './track';

type R = { k: string; v?: number };
const key = (r: R) => r.k;
// Times as the page's clock gives them (ms since 1970).
const T0 = Date.UTC(2026, 11, 16, 9, 0, 0);
const rows = (...ks: string[]): R[] => ks.map((k) => ({ k }));
const view = (t: ReturnType<typeof trackRows<R>>) =>
  Object.fromEntries(t.rows().map((r) => [r.key, { fresh: r.fresh, gone: r.gone, first: r.first }]));

describe('trackRows', () => {
  it('never marks the rows of the first update, marks later ones until 5 s have passed', () => {
    const t = trackRows<R>(key);
    const T = T0;
    t.update(rows('a'), T);
    expect(view(t).a).toEqual({ fresh: false, gone: null, first: 0 });

    t.update(rows('a', 'b'), T + 1500);
    expect(view(t).b).toEqual({ fresh: true, gone: null, first: T + 1500 });
    // Still marked at every poll less than 5 s after it appeared, cleared at the first at or after.
    for (const [dt, fresh] of [
      [1500, true],
      [4999, true],
      [5000, false],
      [9000, false],
    ] as const) {
      t.update(rows('a', 'b'), T + 1500 + dt);
      expect([dt, view(t).b.fresh]).toEqual([dt, fresh]);
    }
  });

  it('keeps a row that stopped coming back for 120 s, marked gone, with its last data', () => {
    const t = trackRows<R>(key);
    const T = T0;
    t.update([{ k: 'a', v: 1 }, { k: 'b' }], T);
    t.update(rows('b'), T + 1000);
    expect(view(t).a).toEqual({ fresh: false, gone: T + 1000, first: 0 });
    expect(t.rows().find((r) => r.key === 'a')?.data).toEqual({ k: 'a', v: 1 });
    t.update(rows('b'), T + 1000 + 119_999);
    expect(view(t).a?.gone).toBe(T + 1000); // the first time it went stays
    t.update(rows('b'), T + 1000 + 120_000);
    expect(view(t).a).toBeUndefined();
  });

  it('starts a row that comes back after being gone again, as new', () => {
    const t = trackRows<R>(key);
    const T = T0;
    t.update(rows('a'), T);
    t.update(rows(), T + 1500);
    t.update(rows('a'), T + 3000);
    expect(view(t).a).toEqual({ fresh: true, gone: null, first: T + 3000 });
  });

  it('makes the next update the first again after reset', () => {
    const t = trackRows<R>(key);
    t.update(rows('a'), T0);
    t.update(rows('a', 'b'), T0 + 1500);
    t.reset();
    expect(t.rows()).toEqual([]);
    t.update(rows('b', 'c'), T0 + 3000);
    expect(view(t)).toEqual({
      b: { fresh: false, gone: null, first: 0 },
      c: { fresh: false, gone: null, first: 0 },
    });
  });
});
