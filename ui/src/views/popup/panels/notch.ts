// The notch panel's numbers: where the bar's island sits inside it, the load meters and the
// foot line.
import type { SysStats } from '../../../lib/contract';
import { isObject } from '../../../lib/objects';
import { serviceEnabled } from '../../../lib/services';
import { pctText, tokenText, usageLevel, usageSettings } from '../../../lib/usage';
import { speed } from '../../bar/format';

export const NOTCH_W = 540;

export interface NotchGeometry {
  /** the anchor island's width and height */
  a: number;
  h: number;
  /** left and right inset of the island inside the panel */
  inset: number;
}

export function notchGeometry(from: [number, number] | null): NotchGeometry {
  const a = from ? Math.min(from[0], NOTCH_W) : NOTCH_W;
  const h = from ? from[1] : 40;
  return { a, h, inset: Math.max(0, (NOTCH_W - a) / 2) };
}

export interface Meter {
  name: string;
  text: string;
  /** 0-100 of the track */
  fill: number;
  /** "warn", "danger" or "" */
  level: string;
  /** the service's own colour, or null for the accent */
  color: string | null;
}

const SERVICES = [
  { id: 'claude', title: 'Claude', color: '#d97757' },
  { id: 'codex', title: 'Codex', color: '#8b9cff' },
] as const;

const windowPct = (w: unknown): number | null | undefined =>
  isObject(w) ? (typeof w.pct === 'number' ? w.pct : null) : undefined;

/** CPU and memory, then a meter per usage window worth showing. */
export function notchMeters(
  stats: SysStats | null,
  usage: Record<string, unknown>,
  settings: Record<string, unknown> | null,
): Meter[] {
  const meters: Meter[] = [];
  if (stats) {
    const cpu = Math.round(stats.cpu ?? 0);
    const mem = stats.mem_total ? Math.round((stats.mem_used / stats.mem_total) * 100) : 0;
    meters.push({ name: 'ЦП', text: `${cpu}%`, fill: Math.min(100, cpu), level: '', color: null });
    meters.push({ name: 'Память', text: `${mem}%`, fill: Math.min(100, mem), level: '', color: null });
  }
  for (const svc of SERVICES) {
    const value = usage[svc.id];
    if (!serviceEnabled(svc.id, settings) || !isObject(value) || value.paused === true) continue;
    const t = usageSettings(svc.id, settings);
    const session = windowPct(value.session);
    const week = windowPct(value.week);
    const add = (kind: string, p: number | null) =>
      meters.push({
        name: `${svc.title} · ${kind}`,
        text: `${pctText(p)}%`,
        fill: Math.min(100, Math.max(0, p ?? 0)),
        level: usageLevel(p, t),
        color: svc.color,
      });
    if (session !== undefined) add('сеанс', session);
    else if (week !== undefined) add('неделя', week);
    if (session !== undefined && week !== undefined) add('неделя', week);
  }
  return meters;
}

/** The traffic line and the OpenCode line, each when its data exist. */
export function notchFoot(
  stats: SysStats | null,
  opencode: unknown,
  settings: Record<string, unknown> | null,
): string[] {
  const lines: string[] = [];
  if (stats) lines.push(`↓ ${speed(stats.down)}  ↑ ${speed(stats.up)}`);
  if (
    serviceEnabled('opencode', settings) &&
    isObject(opencode) &&
    !opencode.error &&
    opencode.paused !== true &&
    isObject(opencode.today)
  ) {
    const today = opencode.today;
    const tokens = (Number(today.input) || 0) + (Number(today.output) || 0);
    lines.push(`OpenCode: ${tokenText(tokens)} ток. сегодня`);
  }
  return lines;
}
