// Texts, numbers and shapes the desktop widgets draw, kept free of components so they can be
// checked on their own.

const KiB = 1024;
const MiB = 1024 ** 2;
const GiB = 1024 ** 3;

/** A widget colour option as a CSS colour. */
export function widgetColor(name: string): string {
  if (name === 'accent') return 'var(--accent)';
  if (name.startsWith('#')) return name;
  return `var(--tint-${name})`;
}

/** Snaps a dragged coordinate to the 8 px grid; an exact half goes up. */
export function snap8(v: number): number {
  return 8 * Math.round(v / 8);
}

export function speedText(bytesPerSecond: number): string {
  if (bytesPerSecond >= MiB) return `${Math.round(bytesPerSecond / MiB)} MB/s`;
  if (bytesPerSecond >= KiB) return `${Math.round(bytesPerSecond / KiB)} KB/s`;
  return `${Math.round(bytesPerSecond)} B/s`;
}

export function sizeText(bytes: number): string {
  if (bytes >= GiB) return `${(bytes / GiB).toFixed(2)} GB`;
  return `${(bytes / MiB).toFixed(0)} MB`;
}

export function uptimeText(seconds: number): string {
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  if (d > 0) return `${d} д ${h} ч`;
  if (h > 0) return `${h} ч ${m} мин`;
  return `${m} мин`;
}

/** A 14-character text meter. */
export function textBar(percent: number): string {
  const n = Math.round((Math.min(100, percent) / 100) * 14);
  return '█'.repeat(Math.max(0, n)) + '░'.repeat(14 - Math.max(0, n));
}

/** Percentage of used in total, 0 when nothing is known. */
export function percentOf(used: number | undefined, total: number | undefined): number {
  if (!total || used === undefined) return 0;
  return Math.round((used / total) * 100);
}

export function heatClass(percent: number, heat: boolean): string {
  if (!heat) return '';
  if (percent >= 90) return 'hot';
  if (percent >= 75) return 'warm';
  return '';
}

export const CHART_W = 228;

/** Closed area path of the last values, right-aligned, for a 228-wide chart of height h. */
export function chartPath(values: number[], h: number, max: number): string {
  if (values.length < 2) return '';
  const step = CHART_W / 59;
  const x0 = CHART_W - (values.length - 1) * step;
  const f = (v: number) => v.toFixed(1);
  const points = values.map((v, k) => `L${f(x0 + k * step)},${f(h - (Math.min(v, max) / max) * (h - 2))}`);
  return `M${f(x0)},${f(h)}${points.join('')}L${CHART_W},${f(h)}Z`;
}

export interface CalendarDay {
  day: number;
  dim: boolean;
  weekend: boolean;
  today: boolean;
}

/** 42 days from the Monday on or before the 1st of now's month. */
export function calendarDays(now: Date): CalendarDay[] {
  const y = now.getFullYear();
  const m = now.getMonth();
  const first = new Date(y, m, 1).getDay();
  const start = 1 - ((first + 6) % 7);
  const days: CalendarDay[] = [];
  for (let i = 0; i < 42; i++) {
    const d = new Date(y, m, start + i);
    days.push({
      day: d.getDate(),
      dim: d.getMonth() !== m,
      weekend: i % 7 >= 5,
      today: d.getFullYear() === y && d.getMonth() === m && d.getDate() === now.getDate(),
    });
  }
  return days;
}

/** Delay to 50 ms after the next full minute. */
export function minuteDelay(nowMs: number): number {
  return 60000 - (nowMs % 60000) + 50;
}

/** Delay to 10 ms after the next full second. */
export function secondDelay(nowMs: number): number {
  return 1000 - (nowMs % 1000) + 10;
}
