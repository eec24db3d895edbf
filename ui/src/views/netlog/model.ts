// What the network log shows, apart from the drawing: the answers of the native side, row
// keys, order, filter, block targets, the block menu's place and the texts built from times.
import type { TrackedRow } from './track';
import type { BlockEntry, ConnRow, DomainRow, Route } from '../../lib/payloads';

export type TargetKind = 'domain' | 'process' | 'ip';

export interface BlockTarget {
  kind: TargetKind;
  /** shown and copied */
  label: string;
  /** sent to netlog_block */
  value: string;
}

export type Tab = 'domains' | 'conns' | 'blocked';

export const MINUTES = [1, 5, 15, 60] as const;

export const domainKey = (r: DomainRow): string => r.domain;
export const connKey = (r: ConnRow): string => `${r.pid}|${r.remote}|${r.port}`;

export function minutesLabel(n: number): string {
  return n >= 60 ? '1 ч' : `${n} мин`;
}

export const ROUTE_LABELS: Record<Route, string> = { vpn: 'VPN', lan: 'локальная сеть', direct: 'напрямую' };

export function routeLabel(route: string): string {
  return ROUTE_LABELS[route as Route] ?? route;
}

export const TARGET_KIND_LABELS: Record<TargetKind, string> = {
  domain: 'Домен',
  process: 'Программа',
  ip: 'IP-адрес',
};

const BLOCK_KIND_LABELS: Record<string, string> = { process: 'программа', ip: 'IP', domain: 'домен' };

/** A block's kind as the Blocked tab writes it; an unknown kind as it stands. */
export function blockKindLabel(kind: string): string {
  return Object.hasOwn(BLOCK_KIND_LABELS, kind) ? BLOCK_KIND_LABELS[kind] : kind;
}

/** The remote address and port; an IPv6 address in square brackets. */
export function addressText(remote: string, port: number): string {
  return `${remote.includes(':') ? `[${remote}]` : remote}:${port}`;
}

const collator = new Intl.Collator();

/** Live rows first; domains newest first. */
export function sortDomains(rows: readonly TrackedRow<DomainRow>[]): TrackedRow<DomainRow>[] {
  return [...rows].sort((a, b) => Number(a.gone !== null) - Number(b.gone !== null) || b.data.last - a.data.last);
}

/** Live rows first; connections by program name, then remote address. */
export function sortConns(rows: readonly TrackedRow<ConnRow>[]): TrackedRow<ConnRow>[] {
  return [...rows].sort(
    (a, b) =>
      Number(a.gone !== null) - Number(b.gone !== null) ||
      collator.compare(a.data.proc.name, b.data.proc.name) ||
      collator.compare(a.data.remote, b.data.remote),
  );
}

export function normFilter(text: string): string {
  return text.trim().toLowerCase();
}

function matches(fields: readonly (string | number | null)[], filter: string): boolean {
  if (filter === '') return true;
  return fields
    .filter((f) => f !== null)
    .join(' ')
    .toLowerCase()
    .includes(filter);
}

export function domainMatches(r: DomainRow, filter: string): boolean {
  return matches([r.domain, r.ips.join(' '), r.procs.map((p) => p.name).join(' ')], filter);
}

export function connMatches(r: ConnRow, filter: string): boolean {
  return matches([r.proc.name, r.domain, r.remote, r.port, routeLabel(r.route)], filter);
}

export function blockMatches(b: BlockEntry, filter: string): boolean {
  return matches([blockKindLabel(b.kind), b.target, b.how], filter);
}

export const liveCount = (rows: readonly TrackedRow<unknown>[]): number => rows.filter((r) => r.gone === null).length;

export function domainTargets(r: DomainRow): BlockTarget[] {
  const out: BlockTarget[] = [{ kind: 'domain', label: r.domain, value: r.domain }];
  for (const p of r.procs) if (p.exe) out.push({ kind: 'process', label: p.name, value: p.exe });
  return out;
}

export function connTargets(r: ConnRow): BlockTarget[] {
  const out: BlockTarget[] = [];
  if (r.domain) out.push({ kind: 'domain', label: r.domain, value: r.domain });
  if (r.proc.exe) out.push({ kind: 'process', label: r.proc.name, value: r.proc.exe });
  out.push({ kind: 'ip', label: r.remote, value: r.remote });
  return out;
}

export const MENU_WIDTH = 380;
export const MENU_MARGIN = 8;

/** Where the menu goes so that it keeps its margin from every edge of the window. */
export function clampMenu(
  x: number,
  y: number,
  menuWidth: number,
  menuHeight: number,
  winWidth: number,
  winHeight: number,
): { left: number; top: number } {
  return {
    left: Math.max(MENU_MARGIN, Math.min(x, winWidth - menuWidth - MENU_MARGIN)),
    top: Math.max(MENU_MARGIN, Math.min(y, winHeight - menuHeight - MENU_MARGIN)),
  };
}

const pad2 = (n: number): string => String(n).padStart(2, '0');

/** Local date and time as YYYY-MM-DDTHH:MM:SS, no zone. */
export function localStamp(d: Date): string {
  return (
    `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}` +
    `T${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`
  );
}

export type Duration = '15m' | '1h' | 'day' | 'never';

export const DURATIONS: { id: Duration; label: string }[] = [
  { id: '15m', label: '15 мин' },
  { id: '1h', label: '1 час' },
  { id: 'day', label: 'до конца дня' },
  { id: 'never', label: 'навсегда' },
];

/** The until text sent with a block chosen at `now`. */
export function untilText(d: Duration, now: number): string {
  if (d === 'never') return 'never';
  if (d === '15m') return localStamp(new Date(now + 900000));
  if (d === '1h') return localStamp(new Date(now + 3600000));
  const t = new Date(now);
  return localStamp(new Date(t.getFullYear(), t.getMonth(), t.getDate() + 1, 0, 0, 0, 0));
}

// Only forms a block's expiry is written in (a bare number or word is no date and time).
const DATE_TIME = /^\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d{1,3})?)?(Z|[+-]\d{2}:\d{2})?$/;

/** A block's expiry as the Blocked tab writes it. */
export function blockTimeText(until: string, now: number): string {
  if (until === '' || until === 'never') return 'навсегда';
  if (!DATE_TIME.test(until)) return until;
  const at = new Date(until.replace(' ', 'T'));
  if (Number.isNaN(at.getTime())) return until;
  if (at.getTime() <= now) return 'истекло (снимется)';
  const time = at.toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' });
  const today = new Date(now);
  const sameDay =
    at.getFullYear() === today.getFullYear() && at.getMonth() === today.getMonth() && at.getDate() === today.getDate();
  if (sameDay) return `до ${time}`;
  return `до ${at.toLocaleDateString('ru-RU', { day: '2-digit', month: '2-digit' })} ${time}`;
}

export function timeOfDay(ms: number): string {
  return new Date(ms).toLocaleTimeString('ru-RU');
}

export function footerText(tab: Tab, minutes: number, conns: readonly TrackedRow<ConnRow>[]): string {
  if (tab === 'conns') {
    const live = conns.filter((r) => r.gone === null);
    const vpn = live.filter((r) => r.data.route === 'vpn').length;
    return `${live.length} соединений · через VPN ${vpn} · правый клик — заблокировать`;
  }
  if (tab === 'domains')
    return `DNS-запросы за ${minutesLabel(minutes)} · новые подсвечиваются · правый клик — заблокировать`;
  return 'Блокировки снимаются автоматически по сроку';
}

export function emptyText(tab: Tab, filter: string): string {
  if (filter !== '') return 'Ничего не найдено';
  if (tab === 'domains') return 'За это время запросов не было';
  if (tab === 'conns') return 'Нет активных соединений';
  return 'Ничего не заблокировано. Правый клик по домену или соединению — заблокировать.';
}

/** Program paths of the rows whose icons the view shows. */
export function programPaths(domains: readonly DomainRow[], conns: readonly ConnRow[]): string[] {
  const out = new Set<string>();
  for (const d of domains) for (const p of d.procs) if (p.exe) out.add(p.exe);
  for (const c of conns) if (c.proc.exe) out.add(c.proc.exe);
  return [...out];
}

/** The error text of a rejected request. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}
