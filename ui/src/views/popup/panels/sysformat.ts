// Numbers of the system and network panels (decimal comma), the line chart's geometry and
// the network panel's route tags.
import type { ConnectionsApp } from '../../../lib/contract';

const KIB = 1024;
const MIB = 1024 ** 2;
const GIB = 1024 ** 3;

const comma = (text: string) => text.replace('.', ',');

export function sizeText(bytes: number): string {
  if (bytes >= GIB) {
    const g = bytes / GIB;
    return `${comma(g.toFixed(g >= 10 ? 1 : 2))} ГБ`;
  }
  if (bytes >= MIB) return `${Math.round(bytes / MIB)} МБ`;
  return `${Math.round(bytes / KIB)} КБ`;
}

export function speedText(perSecond: number): string {
  if (perSecond >= MIB) return `${comma((perSecond / MIB).toFixed(1))} МБ/с`;
  if (perSecond >= KIB) return `${Math.round(perSecond / KIB)} КБ/с`;
  return `${Math.round(perSecond)} Б/с`;
}

export function percentText(p: number): string {
  return p >= 10 ? `${Math.round(p)}%` : `${comma(p.toFixed(1))}%`;
}

export function durationText(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  return h > 0 ? `${h} ч ${String(m).padStart(2, '0')} мин` : `${m} мин`;
}

export interface ChartShape {
  /** the polyline's points */
  line: string;
  /** the closed area under it */
  area: string;
}

export const CHART_WIDTH = 300;

/** The default top of a chart: 1.15 × the largest value, at least 1.15. */
export function chartMax(series: readonly { values: readonly number[] }[]): number {
  let top = 1;
  for (const s of series) for (const v of s.values) if (v > top) top = v;
  return top * 1.15;
}

/** One series as a line and the area under it; null with fewer than two values. */
export function chartShape(values: readonly number[], max: number, height: number): ChartShape | null {
  const n = values.length;
  if (n < 2) return null;
  const pts: string[] = [];
  for (let i = 0; i < n; i++) {
    const x = ((i * CHART_WIDTH) / (n - 1)).toFixed(1);
    const y = (height - (values[i] / max) * height).toFixed(1);
    pts.push(`${x},${y}`);
  }
  const line = pts.join(' ');
  return { line, area: `M0,${height} L${pts.join(' L')} L${CHART_WIDTH},${height} Z` };
}

/** The route tag of a program: only when the reply names the VPN's address. */
export function routeTag(app: ConnectionsApp, vpnIp: string | null): { text: string; tinted: boolean } | null {
  if (!vpnIp) return null;
  if (app.count > 0 && app.vpn >= app.count) return { text: 'VPN', tinted: false };
  if (app.vpn > 0) return { text: `VPN ${app.vpn}/${app.count}`, tinted: true };
  return { text: 'напрямую', tinted: true };
}

/** "и ещё N" under an expanded row, when it has more connections than listed addresses. */
export function moreText(app: ConnectionsApp): string {
  const more = app.count - app.remotes.length;
  return more > 0 ? `и ещё ${more}` : '';
}

/** "12 у 3 программ" */
export function connectionsText(total: number, programs: number): string {
  return `${total} у ${programs} программ`;
}
