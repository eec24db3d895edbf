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

const DIGITS_AT = [0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18];

// The days of the times read so far (a history repeats its few days many thousand times).
const dayCache = new Map<string, number>();

function num(t: string, i: number, len: number): number {
  let v = 0;
  for (let k = i; k < i + len; k++) v = v * 10 + t.charCodeAt(k) - 48;
  return v;
}

/**
 * The common form "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)" in t[from, to), read by hand, as
 * the history holds tens of thousands of them; undefined for any other form.
 */
function fastIso(t: string, from: number, to: number): number | null | undefined {
  if (to - from < 20) return undefined;
  const o = from;
  if (t.charCodeAt(o + 4) !== 45 || t.charCodeAt(o + 7) !== 45 || t.charCodeAt(o + 13) !== 58) return undefined;
  if (t.charCodeAt(o + 16) !== 58) return undefined;
  const sep = t.charCodeAt(o + 10);
  if (sep !== 84 && sep !== 32) return undefined;
  for (const i of DIGITS_AT) {
    const c = t.charCodeAt(o + i);
    if (c < 48 || c > 57) return undefined;
  }
  let i = o + 19;
  let ms = 0;
  if (t.charCodeAt(i) === 46) {
    i++;
    let scale = 100;
    for (let c = t.charCodeAt(i); i < to && c >= 48 && c <= 57; c = t.charCodeAt(++i)) {
      if (scale >= 1) ms += (c - 48) * scale;
      scale /= 10;
    }
  }
  let offset: number;
  const z = t.charCodeAt(i);
  if ((z === 90 || z === 122) && i === to - 1) offset = 0;
  else if ((z === 43 || z === 45) && i + 6 === to && t.charCodeAt(i + 3) === 58)
    offset = (z === 45 ? -1 : 1) * (num(t, i + 1, 2) * 60 + num(t, i + 4, 2)) * 60_000;
  else return undefined;
  const h = num(t, o + 11, 2);
  const mi = num(t, o + 14, 2);
  const sec = num(t, o + 17, 2);
  if (h > 23 || mi > 59 || sec > 60) return null;
  const key = t.slice(o, o + 10);
  let day = dayCache.get(key);
  if (day === undefined) {
    const mo = num(t, o + 5, 2);
    const d = num(t, o + 8, 2);
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return null;
    day = Date.UTC(num(t, o, 4), mo - 1, d);
    if (dayCache.size > 1000) dayCache.clear();
    dayCache.set(key, day);
  }
  return day + h * 3_600_000 + mi * 60_000 + sec * 1000 + ms - offset;
}

/** A date-time text as ms since 1970; null when it cannot be read. */
export function parseTime(text: unknown): number | null {
  if (typeof text !== 'string') return null;
  const t = text.trim();
  const fast = fastIso(t, 0, t.length);
  if (fast !== undefined) return fast;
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

/** A plain decimal number in t[from, to) read by hand; else Number of the trimmed text. */
function numberIn(t: string, from: number, to: number): number {
  let v = 0;
  let i = from;
  for (; i < to; i++) {
    const c = t.charCodeAt(i);
    if (c < 48 || c > 57) break;
    v = v * 10 + c - 48;
  }
  if (i === to && to > from) return v;
  const text = t.slice(from, to).trim();
  return text === '' ? NaN : Number(text);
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
    const lineStart = start;
    start = end + 1;
    // Fields: time, device, percent, charging (and maybe more).
    const c1 = text.indexOf(',', lineStart);
    if (c1 < 0 || c1 >= end) continue;
    const c2 = text.indexOf(',', c1 + 1);
    if (c2 < 0 || c2 >= end) continue;
    const c3 = text.indexOf(',', c2 + 1);
    if (c3 < 0 || c3 >= end) continue;
    let device: string;
    if (c2 - c1 === 6 && text.startsWith('mouse', c1 + 1)) device = 'mouse';
    else if (c2 - c1 === 8 && text.startsWith('headset', c1 + 1)) device = 'headset';
    else device = text.slice(c1 + 1, c2).trim();
    if (device !== 'mouse' && device !== 'headset') continue;
    const fast = fastIso(text, lineStart, c1);
    const at = fast !== undefined ? fast : parseTime(text.slice(lineStart, c1));
    const percent = numberIn(text, c2 + 1, c3);
    if (at === null || !Number.isFinite(percent)) continue;
    let c4 = text.indexOf(',', c3 + 1);
    if (c4 < 0 || c4 > end) c4 = end;
    // A CRLF file leaves its CR at the end of the last field.
    const last = c4 === end && c4 > c3 + 1 && text.charCodeAt(c4 - 1) === 13 ? c4 - 1 : c4;
    const charging = numberIn(text, c3 + 1, last);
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
  // The last sample at or before the start, then every later one, in file order.
  let before = -1;
  let inside = 0;
  for (let i = 0; i < samples.length; i++) {
    if (samples[i].at <= s) before = i;
    else inside++;
  }
  if (inside + (before >= 0 ? 1 : 0) < 2) return null;
  let used = 0;
  let charged = false;
  let active = 0;
  let a: Sample | null = before >= 0 ? samples[before] : null;
  let first: Sample | null = a;
  let last: Sample | null = a;
  for (const b of samples) {
    if (b.at <= s) continue;
    if (!first) first = b;
    last = b;
    if (a) {
      if (b.percent < a.percent) used += a.percent - b.percent;
      else if (b.percent > a.percent) charged = true;
      if (b.charging === 1) charged = true;
      if (b.at - a.at <= GAP) active += Math.max(0, b.at - Math.max(a.at, s)) / HOUR;
    }
    a = b;
  }
  const span = (last!.at - (before >= 0 ? s : first!.at)) / HOUR;
  return { used, charged, active, hours: span, full: span >= 0.9 * hours, rate: active >= 0.25 ? used / active : null };
}

export interface Estimate {
  hours: number;
  window: number;
}

/** Time left from the longest window that drained steadily without a charge. */
export function estimate(
  samples: readonly Sample[],
  percent: number,
  now: number,
  known: Partial<Record<number, WindowStats | null>> = {},
): Estimate | null {
  if (percent < 0) return null;
  for (const w of [6, 3, 1]) {
    const st = Object.hasOwn(known, w) ? known[w]! : windowStats(samples, now, w);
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

  const stats: Record<number, WindowStats | null> = {};
  for (const h of WINDOWS) stats[h] = windowStats(samples, now, h);
  const tiles = WINDOWS.map((h) => {
    const w = stats[h];
    const label = `за ${h} ч`;
    if (!w) return { label, value: '—', sub: '' };
    const used = Math.round(w.used);
    const value = used === 0 ? '0%' : `${MINUS}${used}%`;
    const sub = w.charged ? 'была зарядка' : w.rate !== null ? `${w.rate.toFixed(1).replace('.', ',')} %/ч` : '';
    return { label, value, sub };
  });
  const e = estimate(samples, percent, now, stats);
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
