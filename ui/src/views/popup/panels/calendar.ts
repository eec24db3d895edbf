// Calendar arithmetic on plain dates (year, month 1-12, day), whatever the clock's zone or
// its changes: every day count goes through UTC midnights.

export interface Day {
  y: number;
  m: number; // 1-12
  d: number;
}

export const MONTHS = [
  'Январь',
  'Февраль',
  'Март',
  'Апрель',
  'Май',
  'Июнь',
  'Июль',
  'Август',
  'Сентябрь',
  'Октябрь',
  'Ноябрь',
  'Декабрь',
];
export const WEEKDAYS = ['Пн', 'Вт', 'Ср', 'Чт', 'Пт', 'Сб', 'Вс'];

const HOLIDAYS: Record<string, string> = {
  '1-7': 'Рождество Христово',
  '2-23': 'День защитника Отечества',
  '3-8': 'Международный женский день',
  '5-1': 'Праздник Весны и Труда',
  '5-9': 'День Победы',
  '6-12': 'День России',
  '11-4': 'День народного единства',
};
for (const d of [1, 2, 3, 4, 5, 6, 8]) HOLIDAYS[`1-${d}`] = 'Новогодние каникулы';

const DAY_MS = 86_400_000;
const utc = (day: Day) => Date.UTC(day.y, day.m - 1, day.d);

/** The calendar date the clock shows at that instant, in the local zone. */
export function localDay(at: Date): Day {
  return { y: at.getFullYear(), m: at.getMonth() + 1, d: at.getDate() };
}

export function sameDay(a: Day, b: Day): boolean {
  return a.y === b.y && a.m === b.m && a.d === b.d;
}

export function isLeapYear(y: number): boolean {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}

export function daysInYear(y: number): number {
  return isLeapYear(y) ? 366 : 365;
}

/** 1 January is 1. */
export function dayOfYear(day: Day): number {
  return Math.round((utc(day) - Date.UTC(day.y, 0, 1)) / DAY_MS) + 1;
}

/** 0 = Monday ... 6 = Sunday. */
export function weekdayIndex(day: Day): number {
  return (new Date(utc(day)).getUTCDay() + 6) % 7;
}

/** The ISO week: the week (Monday first) that holds the year's first Thursday is week 1. */
export function isoWeek(day: Day): number {
  const thursday = utc(day) + (3 - weekdayIndex(day)) * DAY_MS;
  const year = new Date(thursday).getUTCFullYear();
  return Math.floor((thursday - Date.UTC(year, 0, 1)) / DAY_MS / 7) + 1;
}

export function holidayName(day: Day): string | null {
  return HOLIDAYS[`${day.m}-${day.d}`] ?? null;
}

/** Six weeks from the Monday on or before the 1st of the month. */
export function monthGrid(y: number, m: number): Day[] {
  const first: Day = { y, m, d: 1 };
  const start = utc(first) - weekdayIndex(first) * DAY_MS;
  const out: Day[] = [];
  for (let i = 0; i < 42; i++) {
    const t = new Date(start + i * DAY_MS);
    out.push({ y: t.getUTCFullYear(), m: t.getUTCMonth() + 1, d: t.getUTCDate() });
  }
  return out;
}

/** The line under the date: today's holiday, or its week and day of the year. */
export function dayLine(day: Day): string {
  return holidayName(day) ?? `${isoWeek(day)}-я неделя · ${dayOfYear(day)}-й день из ${daysInYear(day.y)}`;
}

/** Weekday, day, month and year in full as Russian writes them, with a capital letter. */
export function longDate(day: Day): string {
  const text = new Date(utc(day)).toLocaleDateString('ru-RU', {
    weekday: 'long',
    day: 'numeric',
    month: 'long',
    year: 'numeric',
    timeZone: 'UTC',
  });
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** The first day of the month `delta` months away. */
export function addMonths(y: number, m: number, delta: number): { y: number; m: number } {
  const i = y * 12 + (m - 1) + delta;
  return { y: Math.floor(i / 12), m: (((i % 12) + 12) % 12) + 1 };
}
