// The battery tool's two files read into what the peripherals panel shows: each device's
// state, its samples, the charge used over the last hours, the drain rate and an estimate
// of the time left. Every function takes "now" (the time of the panel's last load).
import { isObject } from '../../../lib/objects';

export type DeviceKey = 'mouse' | 'headset';

export const DEVICES: { key: DeviceKey; icon: string; name: string; model: string }[] = [
  { key: 'mouse', icon: '\u{F037D}', name: 'Мышь', model: 'WLMOUSE Beast Max 8K' },
  { key: 'headset', icon: '\u{F02CB}', name: 'Наушники', model: 'ASUS ROG Delta II · 2.4 ГГц' },
];

export interface Sample {
  at: number;
  percent: number;
  charging: number;
}

export type History = Record<DeviceKey, Sample[]>;

export interface DeviceState {
  percent?: unknown;
  charging?: unknown;
  online?: unknown;
  present?: unknown;
  updated?: unknown;
}

const HOUR = 3_600_000;
const GAP = 15 * 60_000;
export const WINDOWS = [1, 3, 6] as const;
export const MINUS = '\u2212';

// "2026-12-17T10:00:00.1234567+03:00": the tool writes seven fraction digits, which the
// date reader does not take; three are kept.
const ISO = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?\s*(Z|[+-]\d{2}:?\d{2})?$/i;

/** A date-time text as ms since 1970; null when it cannot be read. */
export function parseTime(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  const m = ISO.exec(t);
  if (!m) {
    const ms = Date.parse(t.replace(/(\.\d{3})\d+/, '$1'));
    return Number.isFinite(ms) ? ms : null;
  }
  const [, y, mo, d, h, mi, s, frac, zone] = m;
  const ms = frac ? Number(frac.slice(0, 3).padEnd(3, '0')) : 0;
  const parts = [Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), s ? Number(s) : 0, ms] as const;
  if (parts[1] > 11 || parts[2] < 1 || parts[2] > 31 || parts[3] > 23 || parts[4] > 59 || parts[5] > 60) return null;
  if (!zone) return new Date(...parts).getTime();
  let at = Date.UTC(...parts);
  if (zone.toUpperCase() !== 'Z') {
    const sign = zone[0] === '-' ? -1 : 1;
    const digits = zone.slice(1).replace(':', '');
    at -= sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2))) * 60_000;
  }
  return at;
}

/** The samples of both devices, in file order; bad lines are skipped. */
export function parseHistory(text: string | null | undefined): History {
  const out: History = { mouse: [], headset: [] };
  if (!text) return out;
  let start = text.charCodeAt(0) === 0xfeff ? 1 : 0;
  const n = text.length;
  while (start < n) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = n;
    const line = text.slice(start, end);
    start = end + 1;
    const f = line.split(',');
    if (f.length < 4) continue;
    const device = f[1].trim();
    if (device !== 'mouse' && device !== 'headset') continue;
    const at = parseTime(f[0]);
    const percentText = f[2].trim();
    const percent = percentText === '' ? NaN : Number(percentText);
    if (at === null || !Number.isFinite(percent)) continue;
    const charging = Number(f[3].trim());
    out[device].push({ at, percent, charging: Number.isFinite(charging) ? charging : 0 });
  }
  return out;
}

/** `state.json` as an object keyed by device; null when missing or invalid. */
export function parseState(text: string | null | undefined): Record<string, DeviceState> | null {
  if (!text) return null;
  try {
    const v: unknown = JSON.parse(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text);
    return isObject(v) ? (v as Record<string, DeviceState>) : null;
  } catch {
    return null;
  }
}

export interface WindowStats {
  used: number;
  charged: boolean;
  /** hours between samples at most 15 minutes apart */
  active: number;
  hours: number;
  full: boolean;
  /** percent per hour; null with under a quarter of an hour of active time */
  rate: number | null;
}

/** The charge used in the last `hours`; null with fewer than two samples to compare. */
export function windowStats(samples: readonly Sample[], now: number, hours: number): WindowStats | null {
  const s = now - hours * HOUR;
  let before: Sample | null = null;
  const inside: Sample[] = [];
  for (const x of samples) {
    if (x.at <= s) before = x;
    else inside.push(x);
  }
  const list = before ? [before, ...inside] : inside;
  if (list.length < 2) return null;
  let used = 0;
  let charged = false;
  let active = 0;
  for (let i = 1; i < list.length; i++) {
    const a = list[i - 1];
    const b = list[i];
    if (b.percent < a.percent) used += a.percent - b.percent;
    else if (b.percent > a.percent) charged = true;
    if (b.charging === 1) charged = true;
    if (b.at - a.at <= GAP) active += Math.max(0, b.at - Math.max(a.at, s)) / HOUR;
  }
  const span = (list[list.length - 1].at - (before ? s : list[0].at)) / HOUR;
  return { used, charged, active, hours: span, full: span >= 0.9 * hours, rate: active >= 0.25 ? used / active : null };
}

export interface Estimate {
  hours: number;
  window: number;
}

/** Time left from the longest window that drained steadily without a charge. */
export function estimate(samples: readonly Sample[], percent: number, now: number): Estimate | null {
  if (percent < 0) return null;
  for (const w of [6, 3, 1]) {
    const st = windowStats(samples, now, w);
    if (st && !st.charged && st.rate !== null && st.rate > 0 && st.active >= 0.5)
      return { hours: percent / st.rate, window: w };
  }
  return null;
}

export function remainingText(hours: number): string {
  const m = Math.round(hours * 60);
  if (m >= 1440) return `${Math.floor(m / 1440)} д ${Math.floor((m % 1440) / 60)} ч`;
  if (m >= 60) return `${Math.floor(m / 60)} ч ${m % 60} мин`;
  return `${Math.max(1, m)} мин`;
}

const two = (n: number) => String(n).padStart(2, '0');

export function ageText(updated: unknown, now: number): string {
  const at = parseTime(updated);
  if (at === null) return 'нет данных';
  const age = now - at;
  if (age < 60_000) return 'только что';
  if (age < HOUR) return `${Math.floor(age / 60_000)} мин назад`;
  if (age < 24 * HOUR) return `${Math.floor(age / HOUR)} ч назад`;
  const d = new Date(at);
  return `${d.toLocaleDateString('ru-RU', { day: '2-digit', month: '2-digit' })}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export interface Tile {
  label: string;
  value: string;
  sub: string;
}

export interface DeviceView {
  percent: number;
  percentText: string;
  low: boolean;
  status: { text: string; tone: 'mute' | 'ok' | 'warn' | 'dim' };
  charging: boolean;
  /** meter and chart colours */
  meter: 'danger' | 'ok' | 'accent';
  chart: 'danger' | 'accent';
  tiles: Tile[];
  estimate: Tile;
  foot: string;
}

const isOn = (v: unknown) => v === true || v === 1;
const isOff = (v: unknown) => v === false || v === 0;

export function deviceView(
  key: DeviceKey,
  state: Record<string, DeviceState> | null,
  samples: readonly Sample[],
  now: number,
): DeviceView {
  const st: DeviceState = (state && isObject(state[key]) ? state[key] : {}) as DeviceState;
  const percent = typeof st.percent === 'number' && Number.isFinite(st.percent) ? st.percent : -1;
  const offline = key === 'headset' && isOff(st.online);
  const charging = key === 'headset' && isOn(st.charging) && !offline;
  const updatedAt = parseTime(st.updated);
  const asleep = key === 'mouse' && updatedAt !== null && now - updatedAt > 5 * 60_000;
  const low = percent >= 0 && percent <= 20;
  let status: DeviceView['status'];
  if (!isOn(st.present)) status = { text: 'не подключено', tone: 'mute' };
  else if (offline) status = { text: 'выключены', tone: 'mute' };
  else if (charging) status = { text: '⚡ заряжается', tone: 'ok' };
  else if (low) status = { text: '⚠ низкий заряд', tone: 'warn' };
  else if (asleep) status = { text: 'спит', tone: 'mute' };
  else status = { text: 'в работе', tone: 'dim' };

  const tiles = WINDOWS.map((h) => {
    const w = windowStats(samples, now, h);
    const label = `за ${h} ч`;
    if (!w) return { label, value: '—', sub: '' };
    const used = Math.round(w.used);
    const value = used === 0 ? '0%' : `${MINUS}${used}%`;
    const sub = w.charged ? 'была зарядка' : w.rate !== null ? `${w.rate.toFixed(1).replace('.', ',')} %/ч` : '';
    return { label, value, sub };
  });
  const e = estimate(samples, percent, now);
  return {
    percent,
    percentText: percent < 0 ? '—' : `${Math.round(percent)}%`,
    low,
    status,
    charging,
    meter: percent <= 20 ? 'danger' : charging ? 'ok' : 'accent',
    chart: percent <= 20 ? 'danger' : 'accent',
    tiles,
    estimate: e
      ? { label: 'хватит на', value: remainingText(e.hours), sub: `по ${e.window} ч` }
      : { label: 'хватит на', value: '—', sub: 'мало данных' },
    foot: `последний замер: ${ageText(st.updated, now)}`,
  };
}

// ---- the six-hour chart ----------------------------------------------------------------

export const BATTERY_W = 340;
export const BATTERY_H = 64;
const SPAN = 6 * HOUR;

export interface ChartPoint {
  x: number;
  y: number;
  sample: Sample;
}

/** The samples of the last six hours, split where two are more than 15 minutes apart. */
export function batterySegments(samples: readonly Sample[], end: number): ChartPoint[][] {
  const from = end - SPAN;
  const segments: ChartPoint[][] = [];
  let current: ChartPoint[] = [];
  let last: Sample | null = null;
  for (const s of samples) {
    if (s.at < from) continue;
    if (last && s.at - last.at > GAP) {
      segments.push(current);
      current = [];
    }
    current.push({
      x: ((s.at - from) / SPAN) * BATTERY_W,
      y: BATTERY_H - (s.percent / 100) * BATTERY_H,
      sample: s,
    });
    last = s;
  }
  if (current.length) segments.push(current);
  return segments;
}

/** The sample nearest in time to a fraction (0 to 1) of the chart's width. */
export function nearestSample(samples: readonly Sample[], end: number, fraction: number): Sample | null {
  const t = end - SPAN + fraction * SPAN;
  let best: Sample | null = null;
  for (const s of samples) {
    if (s.at < end - SPAN) continue;
    if (!best || Math.abs(s.at - t) < Math.abs(best.at - t)) best = s;
  }
  return best;
}

export function cursorText(s: Sample): string {
  const d = new Date(s.at);
  return `${two(d.getHours())}:${two(d.getMinutes())} · ${Math.round(s.percent)}%${s.charging === 1 ? ' ⚡' : ''}`;
}
