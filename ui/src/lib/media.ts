// What the media panels and the desktop music widget compute from a `media` value: the
// player's name, the running position, time texts, the cover and its colour.
import type { MediaState } from './contract';
import { tryInvoke } from './ipc';

export const NOTE_GLYPH = '\u{F001}';

/** The player's short name: after the last "!", without ".exe", after the last ".". */
export function sourceName(source: string): string {
  let s = source.slice(source.lastIndexOf('!') + 1);
  if (/\.exe$/i.test(s)) s = s.slice(0, -4);
  return s.slice(s.lastIndexOf('.') + 1);
}

/** Whether the Spotify features apply to this source. */
export function isSpotifySource(source: string | undefined): boolean {
  return (source ?? '').toLowerCase().includes('spotify');
}

/** Milliseconds played at `now`: the stored position, advanced by the time since `at` while playing. */
export function playbackPosition(media: MediaState | null, now: number): number {
  if (!media || !media.duration) return 0;
  const elapsed = media.playing && media.at ? now - media.at : 0;
  return Math.min(media.duration, Math.max(0, media.position + elapsed));
}

/** "m:ss" of whole seconds. */
export function timeText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** The level glyph of a volume: muted or 0, below 50, else. */
export function levelGlyph(level: number | null | undefined, muted: boolean | undefined): string {
  if (level === null || level === undefined || muted || level === 0) return '\u{F026}';
  return level < 50 ? '\u{F027}' : '\u{F028}';
}

const SIGNATURES: readonly (readonly number[])[] = [
  [0x89, 0x50, 0x4e, 0x47], // PNG
  [0xff, 0xd8, 0xff], // JPEG
  [0x47, 0x49, 0x46, 0x38], // GIF
  [0x42, 0x4d], // BMP
  [0x52, 0x49, 0x46, 0x46], // RIFF (WebP)
];

/** Whether the bytes start like a picture a page can show; anything else leaves the note glyph. */
export function looksLikeImage(bytes: ArrayBuffer | Uint8Array): boolean {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return SIGNATURES.some((sig) => b.length > sig.length && sig.every((v, i) => b[i] === v));
}

/**
 * Follows the `thumb` of the media values it is given: releases the old picture, asks for
 * the new one and hands over its object URL, unless a newer `thumb` came meanwhile.
 */
export function coverTracker(onCover: (url: string | null) => void): {
  update(thumb: number): void;
  dispose(): void;
} {
  let current = 0;
  let url: string | null = null;
  let disposed = false;
  const set = (next: string | null) => {
    if (url) URL.revokeObjectURL(url);
    url = next;
    onCover(next);
  };
  return {
    update(thumb: number): void {
      if (disposed || thumb === current) return;
      current = thumb;
      set(null);
      if (thumb === 0) return;
      void tryInvoke('media_thumbnail').then((outcome) => {
        if (disposed || current !== thumb || !outcome.ok || !looksLikeImage(outcome.value)) return;
        set(URL.createObjectURL(new Blob([outcome.value])));
      });
    },
    dispose(): void {
      disposed = true;
      if (url) URL.revokeObjectURL(url);
      url = null;
    },
  };
}

function rgbToHsl(r: number, g: number, b: number): [number, number, number] {
  const [R, G, B] = [r / 255, g / 255, b / 255];
  const max = Math.max(R, G, B);
  const min = Math.min(R, G, B);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === R) h = (G - B) / d + (G < B ? 6 : 0);
  else if (max === G) h = (B - R) / d + 2;
  else h = (R - G) / d + 4;
  return [h / 6, s, l];
}

function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  if (s === 0) return [l * 255, l * 255, l * 255];
  const hue = (p: number, q: number, t: number) => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  return [hue(p, q, h + 1 / 3) * 255, hue(p, q, h) * 255, hue(p, q, h - 1 / 3) * 255];
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/**
 * The accent of a cover from its RGBA pixels: colourful, bright pixels weigh most; the mean
 * is made readable on the dark card (saturation 0.45-0.9 unless grey, lightness 0.58-0.72).
 */
export function coverColorOf(pixels: ArrayLike<number>): [number, number, number] {
  let sr = 0;
  let sg = 0;
  let sb = 0;
  let sw = 0;
  for (let i = 0; i + 2 < pixels.length; i += 4) {
    const r = pixels[i];
    const g = pixels[i + 1];
    const b = pixels[i + 2];
    const max = Math.max(r, g, b);
    const min = Math.min(r, g, b);
    const w = 0.05 + ((max - min) / 255) ** 2 * (max > 40 ? 1 : 0.2);
    sr += r * w;
    sg += g * w;
    sb += b * w;
    sw += w;
  }
  if (sw === 0) return hslToRgb(0, 0, 0.58).map(Math.round) as [number, number, number];
  const [h, s, l] = rgbToHsl(sr / sw, sg / sw, sb / sw);
  const rgb = hslToRgb(h, s === 0 ? 0 : clamp(s, 0.45, 0.9), clamp(l, 0.58, 0.72));
  return rgb.map(Math.round) as [number, number, number];
}

/** The cover's colour as CSS `rgb(r,g,b)`, drawn through a 24 × 24 canvas; null when it cannot be read. */
export async function coverColor(url: string): Promise<string | null> {
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = 24;
    canvas.height = 24;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    if (!g) return null;
    g.drawImage(img, 0, 0, 24, 24);
    const [r, gg, b] = coverColorOf(g.getImageData(0, 0, 24, 24).data);
    return `rgb(${r},${gg},${b})`;
  } catch {
    return null;
  }
}
