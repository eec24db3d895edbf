// The Home page's texts: the summary tiles, the release notes, the update card. Plain
// functions of the settings, the monitor list and the topic values, so they test alone.
import { ACCENTS } from '../../lib/accents';
import type { UpdateInfo, UpdateProgress } from '../../lib/contract';
import { isObject } from '../../lib/objects';
import { PRESETS } from '../../lib/presets';
import { serviceEnabled } from '../../lib/services';
import type { SettingsMonitor } from '../../lib/payloads';

type Settings = Record<string, unknown> | null | undefined;

/** n with the Russian count word that fits it (forms for 1, 2-4 and 5). */
export function ruCount(n: number, one: string, few: string, many: string): string {
  const d = n % 10;
  const h = n % 100;
  if (d === 1 && h !== 11) return `${n} ${one}`;
  if (d >= 2 && d <= 4 && (h < 10 || h >= 20)) return `${n} ${few}`;
  return `${n} ${many}`;
}

export interface Tile {
  id: string;
  name: string;
  state: string;
  on: boolean;
}

const MODE_NAMES: Record<string, string> = {
  auto: 'автоскрытие',
  pinned: 'всегда виден',
  float: 'поверх окон',
  off: 'выключен',
};

function modeOf(settings: Settings, key: string): string {
  const m = settings?.bar_mode;
  const v = isObject(m) ? m[key] : undefined;
  return v === 'auto' || v === 'pinned' || v === 'float' || v === 'off' ? v : 'auto';
}

/** The bar tile's line; empty while the settings or the monitor list are missing. */
export function barSummary(settings: Settings, monitors: readonly SettingsMonitor[] | null): string {
  if (!settings || !monitors || monitors.length === 0) return '';
  const modes = monitors.map((m) => modeOf(settings, m.key));
  const shown = modes.filter((m) => m !== 'off').length;
  if (shown === 0) return 'Выключен везде';
  const parts: string[] = [];
  if (shown < modes.length) parts.push(`на ${shown} из ${modes.length}`);
  parts.push(modes.every((m) => m === modes[0]) ? MODE_NAMES[modes[0]] : 'разные режимы');
  const theme = isObject(settings.bar_theme) ? settings.bar_theme : {};
  if (theme.custom === true) {
    parts.push('тема «своя»');
  } else {
    const id = typeof theme.preset === 'string' ? theme.preset : 'onyx';
    // A user preset (or an id nobody knows) leaves the theme out.
    const preset = PRESETS.find((p) => p.id === id);
    if (preset) parts.push(`тема «${preset.name}»`);
  }
  const text = parts.filter((p) => p !== '').join(' · ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** All placements of all monitors. */
export function widgetCount(settings: Settings): number {
  const w = settings?.widgets;
  if (!isObject(w)) return 0;
  return Object.values(w).reduce<number>((n, list) => n + (Array.isArray(list) ? list.length : 0), 0);
}

/** A percentage rounded, "?" when absent. */
export function pct(v: unknown): string {
  return typeof v === 'number' && Number.isFinite(v) ? String(Math.round(v)) : '?';
}

/** 999, 1.5K, 12K, 1.5M, 12M. */
export function tokens(n: number): string {
  if (n >= 10_000_000) return `${Math.round(n / 1_000_000)}M`;
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 10_000) return `${Math.round(n / 1000)}K`;
  if (n >= 1000) return `${(n / 1000).toFixed(1)}K`;
  return String(Math.round(n));
}

function windowPct(v: unknown): number | undefined {
  return isObject(v) ? (v.pct as number | undefined) : undefined;
}

function errorText(v: Record<string, unknown>): string | null {
  return typeof v.error === 'string' && v.error !== '' ? v.error : null;
}

export interface Topics {
  spotify: unknown;
  claude: unknown;
  codex: unknown;
  opencode: unknown;
}

function spotifyTile(settings: Settings, status: unknown): Pick<Tile, 'state' | 'on'> {
  if (!serviceEnabled('spotify', settings)) return { state: 'Выключено', on: false };
  if (isObject(status) && status.connected === true) {
    const user = typeof status.user === 'string' && status.user !== '' ? ` · ${status.user}` : '';
    return { state: `Подключён${user}`, on: true };
  }
  return { state: 'Не подключён', on: false };
}

function claudeTile(settings: Settings, usage: unknown): Pick<Tile, 'state' | 'on'> {
  if (!serviceEnabled('claude', settings)) return { state: 'Выключено', on: false };
  if (isObject(usage) && usage.paused === true) return { state: 'Ждёт приложения', on: false };
  if (isObject(usage) && isObject(usage.session))
    return { state: `Сеанс ${pct(windowPct(usage.session))}% · неделя ${pct(windowPct(usage.week))}%`, on: true };
  return { state: 'Нет данных', on: false };
}

function codexTile(settings: Settings, usage: unknown): Pick<Tile, 'state' | 'on'> {
  if (!serviceEnabled('codex', settings)) return { state: 'Выключено', on: false };
  if (isObject(usage) && (isObject(usage.session) || isObject(usage.week))) {
    const parts: string[] = [];
    if (isObject(usage.session)) parts.push(`Сеанс ${pct(windowPct(usage.session))}%`);
    if (isObject(usage.week)) parts.push(`неделя ${pct(windowPct(usage.week))}%`);
    const text = parts.join(' · ');
    return { state: text.charAt(0).toUpperCase() + text.slice(1), on: true };
  }
  return { state: (isObject(usage) && errorText(usage)) || 'Нет данных', on: false };
}

function opencodeTile(settings: Settings, usage: unknown): Pick<Tile, 'state' | 'on'> {
  if (!serviceEnabled('opencode', settings)) return { state: 'Выключено', on: false };
  if (isObject(usage) && !errorText(usage) && isObject(usage.today)) {
    const t = usage.today;
    const n = (Number(t.input) || 0) + (Number(t.output) || 0);
    return { state: `Сегодня ${tokens(n)} ток.`, on: true };
  }
  return { state: (isObject(usage) && errorText(usage)) || 'Нет данных', on: false };
}

/** One tile per page but Home, in the navigation's order. */
export function homeTiles(settings: Settings, monitors: readonly SettingsMonitor[] | null, topics: Topics): Tile[] {
  const iconsOn = settings?.desk_icons !== false;
  const bar = barSummary(settings, monitors);
  const widgets = widgetCount(settings);
  const accentId = settings?.accent === undefined || settings?.accent === null ? 'sky' : settings.accent;
  const accent = ACCENTS.find((a) => a.id === accentId);
  return [
    { id: 'icons', name: 'Значки и папки', state: iconsOn ? 'Включены' : 'Выключены', on: iconsOn },
    { id: 'bar', name: 'Бар', state: bar || '—', on: bar !== '' && bar !== 'Выключен везде' },
    {
      id: 'widgets',
      name: 'Виджеты',
      state: widgets > 0 ? `${ruCount(widgets, 'виджет', 'виджета', 'виджетов')} на столе` : 'Нет на столе',
      on: widgets > 0,
    },
    { id: 'spotify', name: 'Spotify', ...spotifyTile(settings, topics.spotify) },
    { id: 'claude', name: 'Claude', ...claudeTile(settings, topics.claude) },
    { id: 'codex', name: 'Codex', ...codexTile(settings, topics.codex) },
    { id: 'opencode', name: 'OpenCode', ...opencodeTile(settings, topics.opencode) },
    { id: 'general', name: 'Общие', state: `Акцент: ${accent ? accent.name : '—'}`, on: true },
  ];
}

// ---- what is new ----

export interface Release {
  version: string;
  date: string;
  items: readonly string[];
}

export const RELEASES: readonly Release[] = [
  {
    version: '0.1.0',
    date: 'декабрь 2026',
    items: [
      'Бар на каждом мониторе: автоскрытие или закрепление, свои элементы и порядок',
      'Темы бара: 8 пресетов, 4 стиля, ручная настройка цветов, формы и шрифта, свои пресеты, экспорт и импорт',
      'Свои элементы бара: текст, значок и команда PowerShell или cmd с JSON-полями и действиями на клики',
      'Свой CSS для бара: редактор с превью или любой внешний редактор, бар обновляется сам',
      'Всплывающие панели бара: громкость с микшером приложений, музыка, календарь, Claude, меню «Домой»',
      'Свои значки рабочего стола с папками, оформлением, сортировкой и переименованием',
      'Виджеты: часы, календарь, система, музыка в четырёх стилях, закрепление поверх окон',
      'Spotify: лайк и добавление в плейлист прямо из виджета',
      'Лимиты Claude без скриптов: пороги, показ только при открытом приложении',
      'Стиль «Остров с панелью»: под курсором из острова выезжает панель с музыкой, системой, лимитами и элементами бара',
      'Стиль «Остров вширь»: под курсором остров растягивается в весь бар',
      'Виджет «Загрузка системы»: стили «Плитки» и «Компакт», размер, подписи, цвет по нагрузке',
      'Всплывающие панели закрываются плавно',
      'Режим бара «Поверх окон»: всегда виден, но не занимает место на экране',
      'Значки и виджеты подстраиваются под режим бара: свободный верх экрана снова доступен',
      'Бар и значки восстанавливаются после перезапуска Проводника, сна и смены мониторов',
      'Установщик с анимацией: оформление выбирается ещё до первого запуска',
      'Удаление в том же стиле: показывает, как возвращается обычный Windows, и по желанию стирает настройки',
      'Автозапуск и обновления с сайта теперь работают прямо из настроек',
      'Новый знак Kelvane',
      'Каждый сервис можно выключить целиком',
      'Codex: лимиты плана из его собственных журналов — без входа и запросов в сеть',
      'OpenCode: расход токенов и стоимость за день, неделю и месяц, по моделям',
    ],
  },
];

export interface NewsView {
  newest: Release;
  items: readonly string[];
  older: readonly Release[];
  /** the toggle's text, or null when there is none */
  toggle: string | null;
}

export function newsView(releases: readonly Release[], expanded: boolean): NewsView {
  const [newest, ...rest] = releases;
  const hidden = Math.max(0, newest.items.length - 4) + rest.reduce((n, r) => n + r.items.length, 0);
  const toggleShown = expanded || newest.items.length > 4 || rest.length > 0;
  return {
    newest,
    items: expanded ? newest.items : newest.items.slice(0, 4),
    older: expanded ? rest : [],
    toggle: !toggleShown ? null : expanded ? 'Свернуть' : `Показать всё · ещё ${hidden}`,
  };
}

// ---- the update card ----

/** The first three non-empty lines of the notes, and how many more there are. */
export function noteLines(notes: string): { lines: string[]; more: number } {
  const all = notes
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
  return { lines: all.slice(0, 3), more: Math.max(0, all.length - 3) };
}

/** Bytes as mebibytes with one decimal. */
export function mb(bytes: number): string {
  return (bytes / 1_048_576).toFixed(1);
}

export function installingText(version: string, progress: UpdateProgress | null): string {
  let text = `Скачиваю v${version}`;
  if (progress) {
    text += `: ${mb(progress.done)}`;
    if (progress.total !== null) text += ` из ${mb(progress.total)}`;
    text += ' МБ';
  }
  return `${text}… Kelvane перезапустится сама.`;
}

export type UpdateStatus = 'idle' | 'checking' | 'latest' | 'error' | 'installing';

export function statusLine(status: UpdateStatus, version: string, error: string): string {
  switch (status) {
    case 'checking':
      return 'Проверяю…';
    case 'latest':
      return `У вас последняя версия — ${version}.`;
    case 'error':
      return error;
    default:
      return `Установлена версия ${version}. Kelvane проверяет обновления сама раз в несколько часов.`;
  }
}

export type { UpdateInfo, UpdateProgress };
