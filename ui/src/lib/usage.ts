// The usage widgets of the AI coding tools: their service table, their settings over the
// defaults, and the texts the faces, the panels, the notch and the settings window share.
// Every text function takes "now" so the same moment gives the same text.
import type { OpencodeUsage, TokenTotals, UsageState, UsageWindow } from './contract';
import { isObject } from './objects';
import { serviceEnabled } from './services';
import { patchSettings, settingsState } from './settings.svelte';

export { serviceEnabled };

/** The hosts of the two usage pages. */
export const CLAUDE_HOST = 'claude.ai';
export const CHATGPT_HOST = 'chatgpt.com';

export type UsageService = 'claude' | 'codex';

export interface UsageServiceInfo {
  title: string;
  mark: string;
  color: string;
  page: string;
  apps: string[];
  appName: string;
}

export const usageServices: Record<UsageService, UsageServiceInfo> = {
  claude: {
    title: 'Claude',
    mark: '✻',
    color: '#d97757',
    page: `https://${CLAUDE_HOST}/settings/usage`,
    apps: ['claude.exe'],
    appName: 'Claude · Claude Code',
  },
  codex: {
    title: 'Codex',
    mark: '\u{F07B7}',
    color: '#8b9cff',
    page: `https://${CHATGPT_HOST}/codex/settings/usage`,
    apps: ['codex.exe'],
    appName: 'Codex',
  },
};

export const OPENCODE_MARK = '\u{F0169}';
export const OPENCODE_COLOR = '#fab283';

/** A mark drawn in the icon font rather than the text font. */
export function isGlyph(mark: string): boolean {
  return mark.length > 1 || (mark.codePointAt(0) ?? 0) >= 0xe000;
}

export interface UsageParts {
  session: boolean;
  week: boolean;
  model: boolean;
}

export interface UsageOptions {
  source: string;
  interval: number;
  show: string;
  above: number;
  apps: string[];
  parts: UsageParts;
  text: string;
  warn: number;
  danger: number;
}

export function usageDefaults(service: UsageService): UsageOptions {
  return {
    source: 'auto',
    interval: 5,
    show: 'always',
    above: 50,
    apps: [...usageServices[service].apps],
    parts: { session: true, week: true, model: true },
    text: 'percent',
    warn: 70,
    danger: 90,
  };
}

// A stored value of the wrong type falls back on the default, so a hand-edited file
// cannot make a face draw NaN.
function pick<T>(own: Record<string, unknown>, key: string, fallback: T): T {
  const v = own[key];
  if (typeof fallback === 'number') return (typeof v === 'number' && Number.isFinite(v) ? v : fallback) as T;
  if (typeof fallback === 'string') return (typeof v === 'string' ? v : fallback) as T;
  if (Array.isArray(fallback)) return (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : fallback) as T;
  return fallback;
}

/** The service's settings over the defaults; `parts` merged key by key. */
export function usageSettings(
  service: UsageService,
  settings: Record<string, unknown> | null | undefined = settingsState.value,
): UsageOptions {
  const d = usageDefaults(service);
  const stored = settings?.[service];
  const own = isObject(stored) ? stored : {};
  const parts = { ...d.parts };
  if (isObject(own.parts))
    for (const k of ['session', 'week', 'model'] as const)
      if (typeof own.parts[k] === 'boolean') parts[k] = own.parts[k] as boolean;
  return {
    source: pick(own, 'source', d.source),
    interval: pick(own, 'interval', d.interval),
    show: pick(own, 'show', d.show),
    above: pick(own, 'above', d.above),
    apps: pick(own, 'apps', d.apps),
    parts,
    text: pick(own, 'text', d.text),
    warn: pick(own, 'warn', d.warn),
    danger: pick(own, 'danger', d.danger),
  };
}

export type OpencodePeriod = 'today' | 'week' | 'month';

export const opencodePeriods: { id: OpencodePeriod; name: string }[] = [
  { id: 'today', name: 'Сегодня' },
  { id: 'week', name: '7 дней' },
  { id: 'month', name: '30 дней' },
];

export interface OpencodeOptions {
  source: string;
  show: string;
  apps: string[];
  period: string;
  metric: string;
}

export function opencodeSettings(
  settings: Record<string, unknown> | null | undefined = settingsState.value,
): OpencodeOptions {
  const stored = settings?.opencode;
  const own = isObject(stored) ? stored : {};
  return {
    source: pick(own, 'source', 'auto'),
    show: pick(own, 'show', 'always'),
    apps: pick(own, 'apps', ['opencode.exe']),
    period: pick(own, 'period', 'today'),
    metric: pick(own, 'metric', 'tokens'),
  };
}

/**
 * Switches a service on or off in `services`. Turning on a service whose own source is
 * "off" also sets that source to "auto", or the switch would not take.
 */
export function setServiceEnabled(service: string, on: boolean): Promise<unknown> {
  const settings = settingsState.value;
  const services = isObject(settings?.services) ? settings.services : {};
  const patch: Record<string, unknown> = { services: { ...services, [service]: on } };
  const own = settings?.[service];
  if (on && isObject(own) && own.source === 'off') patch[service] = { ...own, source: 'auto' };
  return patchSettings(patch);
}

export type UsageLevel = '' | 'warn' | 'danger';

export function usageLevel(pct: number | null | undefined, s: { warn: number; danger: number }): UsageLevel {
  if (typeof pct !== 'number' || !Number.isFinite(pct)) return '';
  if (pct >= s.danger) return 'danger';
  if (pct >= s.warn) return 'warn';
  return '';
}

export function usageMark(level: UsageLevel): string {
  return level === 'danger' ? ' ⛔' : level === 'warn' ? ' ⚠' : '';
}

export function pctText(pct: number | null | undefined): string {
  return typeof pct === 'number' && Number.isFinite(pct) ? String(Math.round(pct)) : '?';
}

const two = (n: number) => String(n).padStart(2, '0');

/** A moment known: a positive number of ms (the producers write 0 for none). */
function known(ms: number | null | undefined): ms is number {
  return typeof ms === 'number' && Number.isFinite(ms) && ms > 0;
}

export function resetInText(moment: number | null | undefined, now: number): string {
  if (!known(moment)) return '—';
  const m = Math.floor((moment - now) / 60000);
  if (m < 1) return 'сейчас';
  if (m < 1440) return `${Math.floor(m / 60)}ч ${two(m % 60)}м`;
  return `${Math.floor(m / 1440)}д ${Math.floor((m % 1440) / 60)}ч`;
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

const hhmm = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}`;

export function resetClockText(moment: number | null | undefined, now: number): string {
  if (!known(moment)) return '—';
  const d = new Date(moment);
  if (sameDay(d, new Date(now))) return hhmm(d);
  return `${d.toLocaleDateString('ru-RU', { weekday: 'short' })} ${hhmm(d)}`;
}

function scaled(n: number, unit: number, suffix: string): string {
  const v = n / unit;
  return `${n < unit * 10 ? v.toFixed(1) : v.toFixed(0)}${suffix}`;
}

export function tokenText(n: number | null | undefined): string {
  const v = typeof n === 'number' && Number.isFinite(n) ? n : 0;
  if (v >= 1e6) return scaled(v, 1e6, 'M');
  if (v >= 1e3) return scaled(v, 1e3, 'K');
  return String(v);
}

export function moneyText(cost: number | null | undefined): string {
  const v = typeof cost === 'number' && Number.isFinite(cost) ? cost : 0;
  return v >= 100 ? `$${v.toFixed(0)}` : `$${v.toFixed(2)}`;
}

export function lastAnswerText(moment: number | null | undefined, now: number): string {
  if (!known(moment)) return 'никогда';
  const d = new Date(moment);
  const today = new Date(now);
  if (sameDay(d, today)) return `сегодня ${hhmm(d)}`;
  return d.toLocaleDateString('ru-RU', {
    day: 'numeric',
    month: 'short',
    ...(d.getFullYear() !== today.getFullYear() ? { year: 'numeric' } : {}),
  });
}

// ---- Claude and Codex windows ----------------------------------------------------------

export type WindowKey = 'session' | 'week' | 'model';

export interface ListedWindow {
  key: WindowKey;
  pct: number | null;
  resets: number;
  /** minutes when the payload gives them, else 0 */
  minutes: number;
  /** the model's name (model window only) */
  name?: string;
}

/** The windows present in the payload, session, week, model in that order. */
export function presentWindows(u: UsageState | null | undefined): ListedWindow[] {
  if (!u) return [];
  const out: ListedWindow[] = [];
  const add = (key: WindowKey, w: UsageWindow | null | undefined, name?: string) => {
    if (!isObject(w)) return;
    out.push({
      key,
      pct: typeof w.pct === 'number' ? w.pct : null,
      resets: typeof w.resets === 'number' ? w.resets : 0,
      minutes: typeof w.window === 'number' && w.window > 0 ? w.window : 0,
      ...(name !== undefined ? { name } : {}),
    });
  };
  add('session', u.session);
  add('week', u.week);
  if (isObject(u.model)) add('model', u.model, typeof u.model.name === 'string' ? u.model.name : '');
  return out;
}

function largest(windows: ListedWindow[]): number | null {
  let best: number | null = null;
  for (const w of windows) if (w.pct !== null && (best === null || w.pct > best)) best = w.pct;
  return best;
}

export interface UsageFaceModel {
  visible: boolean;
  label: string;
  level: UsageLevel;
  stale: boolean;
  tooltip: string;
}

/** What the Claude or Codex face draws; `mode` is "percent" or "left". */
export function usageFace(
  service: UsageService,
  u: UsageState | null | undefined,
  opts: UsageOptions,
  enabled: boolean,
  mode: string,
  now: number,
): UsageFaceModel {
  const present = presentWindows(u);
  const listed = present.filter((w) => opts.parts[w.key]);
  const top = largest(listed);
  const visible =
    !!u && enabled && !u.paused && listed.length > 0 && (opts.show !== 'above' || (top !== null && top >= opts.above));
  const label = listed
    .map((w) => {
      const text =
        mode === 'left' && known(w.resets)
          ? resetInText(w.resets, now)
          : `${pctText(w.pct)}%${usageMark(usageLevel(w.pct, opts))}`;
      return w.key === 'model' ? `${w.name} ${text}` : text;
    })
    .join(' | ');
  const info = usageServices[service];
  const lines: string[] = [u?.plan ? `${info.title} · план ${u.plan}` : info.title];
  for (const w of present) {
    const head = w.key === 'session' ? 'Сеанс' : w.key === 'week' ? 'Неделя' : w.name;
    const reset = known(w.resets)
      ? `сброс ${resetClockText(w.resets, now)} (через ${resetInText(w.resets, now)})`
      : 'окно уже сброшено';
    lines.push(`${head}: ${pctText(w.pct)}% — ${reset}`);
  }
  if (service === 'codex' && u && known(u.updated))
    lines.push(`Данные на ${resetClockText(u.updated, now)} — с последнего запроса Codex`);
  if (u?.error) lines.push(`Данные могут быть старыми: ${u.error}`);
  return { visible, label, level: usageLevel(top, opts), stale: !!u?.error, tooltip: lines.join('\n') };
}

/** The line beside the usage panel's title. */
export function usageStatus(service: UsageService, u: UsageState | null | undefined, now: number): string {
  const at = resetClockText(u?.updated, now);
  if (u?.error) return `данные от ${at}: ${u.error}`;
  if (service === 'codex') return `данные на ${at}${u?.reset ? ' · окно сброшено' : ''}`;
  return `обновлено в ${at}`;
}

const DAY_MIN = 1440;

/** A window's length in minutes: the payload's, else 5 h for the session, 7 days otherwise. */
export function windowMinutes(w: ListedWindow): number {
  if (w.minutes > 0) return w.minutes;
  return w.key === 'session' ? 300 : 7 * DAY_MIN;
}

export function windowLengthText(minutes: number): string {
  if (minutes >= DAY_MIN) return `окно ${Math.round(minutes / DAY_MIN)} дн.`;
  return `окно ${Math.round(minutes / 60)} ч`;
}

/** How much of the window has passed, 0 to 100; null without a reset time. */
export function elapsedPct(minutes: number, resets: number, now: number): number | null {
  if (!known(resets)) return null;
  const length = minutes * 60000;
  if (length <= 0) return null;
  return Math.min(100, Math.max(0, ((length - (resets - now)) / length) * 100));
}

export interface Pace {
  text: string;
  tone: '' | 'warn' | 'ok';
}

/** Spending against the time passed; none before 3% of the window. */
export function paceOf(pct: number | null, elapsed: number | null): Pace | null {
  if (elapsed === null || elapsed < 3 || pct === null) return null;
  const n = Math.round(pct - elapsed);
  if (Math.abs(n) < 5) return { text: 'в темпе', tone: '' };
  if (n > 0) return { text: `быстрее времени на ${n}%`, tone: 'warn' };
  return { text: `в запасе ${-n}%`, tone: 'ok' };
}

// ---- OpenCode ------------------------------------------------------------------------

function totalsOf(u: OpencodeUsage | null | undefined, period: string): TokenTotals | null {
  if (!u || !Object.hasOwn(u, period)) return null;
  const t = (u as unknown as Record<string, unknown>)[period];
  return isObject(t) ? (t as unknown as TokenTotals) : null;
}

export function periodName(period: string): string {
  return opencodePeriods.find((p) => p.id === period)?.name ?? period;
}

/** The metric a right click switches to: cost and tokens swap, anything else goes to cost. */
export function nextMetric(metric: string): string {
  return metric === 'cost' ? 'tokens' : 'cost';
}

export interface OpencodeFaceModel {
  visible: boolean;
  label: string;
  tooltip: string;
}

export function opencodeFace(
  u: OpencodeUsage | null | undefined,
  opts: OpencodeOptions,
  enabled: boolean,
  metric: string,
  now: number,
): OpencodeFaceModel {
  const t = totalsOf(u, opts.period);
  const visible = !!u && !!t && enabled && !u.paused && !u.error;
  if (!t) return { visible, label: '', tooltip: '' };
  const tokens = tokenText(t.input + t.output);
  const cost = moneyText(t.cost);
  const label = metric === 'tokens' ? tokens : metric === 'cost' ? cost : `${tokens} · ${cost}`;
  const last = lastAnswerText(u?.last_at, now) + (u?.last_model ? ` · ${u.last_model}` : '');
  const tooltip = [
    `OpenCode · ${periodName(opts.period).toLowerCase()}`,
    `Токены: ${tokenText(t.input)} вход · ${tokenText(t.output)} выход · ${tokenText(t.cache)} из кэша`,
    `Стоимость: ${cost} · ответов: ${t.answers}`,
    `Последний ответ: ${last}`,
  ].join('\n');
  return { visible, label, tooltip };
}

export interface ModelRow {
  name: string;
  provider: string;
  text: string;
  /** 0 to 100: its total against the largest */
  fill: number;
}

export function modelRows(u: OpencodeUsage): ModelRow[] {
  const models = Array.isArray(u.models) ? u.models : [];
  const biggest = Math.max(1, ...models.map((m) => m.input + m.output));
  return models.map((m) => {
    const total = m.input + m.output;
    return {
      name: m.model || '—',
      provider: m.provider,
      text: tokenText(total) + (m.cost !== 0 ? ` · ${moneyText(m.cost)}` : ''),
      fill: (total / biggest) * 100,
    };
  });
}

export function noModelsText(u: OpencodeUsage): string {
  return `За 30 дней ответов не было${u.last_model ? ` · последняя модель: ${u.last_model}` : ''}.`;
}
