// Texts of the bar's faces, as pure functions of their values.

/** The first n characters followed by "..." when the text is longer than n. */
export function cut(text: string, n: number): string {
  const chars = Array.from(text);
  return chars.length > n ? `${chars.slice(0, n).join('')}...` : text;
}

/** A byte count per second. */
export function speed(x: number): string {
  if (x >= 1048576) return `${Math.round(x / 1048576)} MB/s`;
  if (x >= 1024) return `${Math.round(x / 1024)} KB/s`;
  return `${Math.round(x)} B/s`;
}

/** Memory sizes: GB with two decimals from 1 GiB, else whole MB. */
export function memSize(x: number): string {
  if (x >= 1024 ** 3) return `${(x / 1024 ** 3).toFixed(2)} GB`;
  return `${(x / 1024 ** 2).toFixed(0)} MB`;
}

export function memPercent(used: number | undefined, total: number | undefined): number {
  if (!used || !total) return 0;
  return Math.round((used / total) * 100);
}

export function memClass(p: number): string {
  if (p <= 40) return 'status-low';
  if (p <= 70) return 'status-medium';
  if (p <= 90) return 'status-high';
  return 'status-critical';
}

const BARS = ['▁', '▁', '▂', '▃', '▄', '▅', '▆', '▇', '█'];

export function sparkline(values: readonly number[]): string {
  return values.map((v) => BARS[Math.max(0, Math.min(8, Math.floor((v / 100) * 9)))]).join('');
}

/** Appends a CPU value to the history unless it repeats the last one received; keeps 8. */
export function pushCpu(history: readonly number[], last: number | null, cpu: number | null): number[] {
  if (cpu === null || cpu === last) return [...history];
  return [...history, cpu].slice(-8);
}

export const ICONS = {
  home: '\u{F0717}',
  cpu: '\u{F4BC}',
  memory: '\u{EFC5}',
  down: '\u{EAB4}',
  up: '\u{EAB7}',
  muted: '\u{EEE8}',
  volLow: '\u{F026}',
  volMid: '\u{F027}',
  volHigh: '\u{F028}',
} as const;

export function volumeIcon(level: number, muted: boolean): string {
  if (muted) return ICONS.muted;
  if (level <= 10) return ICONS.volLow;
  if (level <= 60) return ICONS.volMid;
  return ICONS.volHigh;
}

function capital(s: string): string {
  return s.charAt(0).toUpperCase() + s.slice(1);
}

const two = (n: number) => String(n).padStart(2, '0');

/** "Ср 16 дек   14:05" */
export function clockShort(d: Date): string {
  const weekday = capital(d.toLocaleDateString('ru-RU', { weekday: 'short' }));
  const month = d.toLocaleDateString('ru-RU', { month: 'short' }).replace('.', '');
  return `${weekday} ${two(d.getDate())} ${month}   ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "Среда, 16 декабря 2026   14:05:09" */
export function clockLong(d: Date): string {
  const weekday = capital(d.toLocaleDateString('ru-RU', { weekday: 'long' }));
  const dayMonth = d.toLocaleDateString('ru-RU', { day: '2-digit', month: 'long' });
  return `${weekday}, ${dayMonth} ${d.getFullYear()}   ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** Milliseconds until 20 ms after the next whole minute (short) or second (long). */
export function clockDelay(now: number, long: boolean): number {
  const period = long ? 1000 : 60000;
  const d = new Date(now);
  const into = long ? d.getMilliseconds() : d.getSeconds() * 1000 + d.getMilliseconds();
  return period - into + 20;
}
