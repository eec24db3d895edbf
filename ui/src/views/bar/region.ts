// The rectangles of the bar window's region, from what the page draws. Pure, so the
// layout maths can be checked without a browser.
import type { BarStyle } from '../../lib/theme';

export type Rect = [number, number, number, number];

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface RegionInput {
  style: BarStyle | string;
  dpr: number;
  innerWidth: number;
  innerHeight: number;
  visible: boolean;
  transitioning: boolean;
  /** the dynamic bar is open or still changing width */
  moving: boolean;
  /** the boxes that make up the shape (islands, chips or the bar itself) */
  shapes: Box[];
  /** the computed --bar-radius text */
  radiusVar: string;
}

export interface Region {
  rects: Rect[];
  radius: number;
}

export function computeRegion(input: RegionInput): Region {
  const { dpr } = input;
  const full: Rect = [0, 0, Math.round(input.innerWidth * dpr), Math.round(input.innerHeight * dpr)];
  let rects: Rect[];
  if (input.transitioning || (input.visible && input.moving)) {
    rects = [full];
  } else if (input.visible) {
    rects = input.shapes
      .filter((b) => b.width !== 0)
      .map((b) => [
        Math.round(b.left * dpr),
        Math.round(b.top * dpr),
        Math.round(b.width * dpr),
        Math.round(b.height * dpr),
      ]);
  } else {
    rects = [];
  }
  let radius = parseFloat(input.radiusVar);
  if (!Number.isFinite(radius)) radius = 14;
  if (input.style === 'minimal') radius = Math.min(radius, 10);
  radius *= dpr;
  for (const r of rects) radius = Math.min(radius, r[3] / 2);
  radius = Math.round(radius);
  return { rects, radius: Number.isFinite(radius) ? radius : 0 };
}

/** Which elements make the shape in each style. */
export function shapeKind(style: string): 'bar' | 'bar-if-any' | 'chips' | 'islands' {
  if (style === 'solid') return 'bar-if-any';
  if (style === 'dynamic') return 'bar';
  if (style === 'chips') return 'chips';
  return 'islands';
}
