// The usage widgets' texts and the rules deciding what their faces show.
import { describe, expect, it } from 'vitest';
import type { OpencodeUsage, UsageState } from './contract';
import { serviceEnabled } from './services';
import {
  elapsedPct,
  lastAnswerText,
  modelRows,
  moneyText,
  nextMetric,
  noModelsText,
  opencodeFace,
  opencodeSettings,
  paceOf,
  pctText,
  resetClockText,
  resetInText,
  tokenText,
  usageDefaults,
  usageFace,
  usageLevel,
  usageSettings,
  usageStatus,
  windowLengthText,
  windowMinutes,
  isGlyph,
  usageServices,
} from './usage';

const NOW = new Date(2026, 11, 17, 10, 0, 0).getTime();
const MIN = 60_000;

describe('usage texts', () => {
  it.each([
    [null, '?'],
    [72.4, '72'],
    [89.5, '90'],
    [0, '0'],
  ])('pctText(%s) = %s', (pct, text) => expect(pctText(pct)).toBe(text));

  it.each([
    [null, ''],
    [69.9, ''],
    [70, 'warn'],
    [72, 'warn'],
    [90, 'danger'],
    [120, 'danger'],
  ])('usageLevel(%s) with warn 70 and danger 90 is "%s"', (pct, level) =>
    expect(usageLevel(pct, { warn: 70, danger: 90 })).toBe(level),
  );

  it.each([
    [0, '—'],
    [NOW + 61 * MIN, '1ч 01м'],
    [NOW + (2 * 1440 + 3 * 60) * MIN, '2д 3ч'],
    [NOW + 30_000, 'сейчас'],
    [NOW - 5 * MIN, 'сейчас'],
    [NOW + 1439 * MIN + 59_000, '23ч 59м'],
  ])('resetInText(%s)', (moment, text) => expect(resetInText(moment, NOW)).toBe(text));

  it('resetClockText: the time today, the weekday and time on another day', () => {
    expect(resetClockText(0, NOW)).toBe('—');
    expect(resetClockText(new Date(2026, 11, 17, 14, 5).getTime(), NOW)).toBe('14:05');
    const other = new Date(2026, 11, 19, 9, 7).getTime();
    const weekday = new Date(other).toLocaleDateString('ru-RU', { weekday: 'short' });
    expect(resetClockText(other, NOW)).toBe(`${weekday} 09:07`);
  });

  it.each([
    [1234567, '1.2M'],
    [12345678, '12M'],
    [999, '999'],
    [1000, '1.0K'],
    [1500, '1.5K'],
    [10_000, '10K'],
    [1_000_000, '1.0M'],
    [10_000_000, '10M'],
    [45678, '46K'],
    [0, '0'],
  ])('tokenText(%s) = %s', (n, text) => expect(tokenText(n)).toBe(text));

  it.each([
    [123.4, '$123'],
    [99.999, '$100.00'],
    [4.5, '$4.50'],
    [99.99, '$99.99'],
    [100, '$100'],
    [0, '$0.00'],
  ])('moneyText(%s) = %s', (n, text) => expect(moneyText(n)).toBe(text));

  it('lastAnswerText: never, today with the time, another day, another year', () => {
    expect(lastAnswerText(0, NOW)).toBe('никогда');
    expect(lastAnswerText(new Date(2026, 11, 17, 8, 3).getTime(), NOW)).toBe('сегодня 08:03');
    expect(lastAnswerText(new Date(2026, 11, 17, 9, 5).getTime(), NOW)).toBe('сегодня 09:05');
    const earlier = new Date(2026, 10, 5, 8, 3).getTime();
    expect(lastAnswerText(earlier, NOW)).toBe(
      new Date(earlier).toLocaleDateString('ru-RU', { day: 'numeric', month: 'short' }),
    );
    expect(lastAnswerText(new Date(2025, 10, 5).getTime(), NOW)).toMatch(/2025/);
  });

  it.each([
    [300, 'окно 5 ч'],
    [10080, 'окно 7 дн.'],
    [1440, 'окно 1 дн.'],
    [90, 'окно 2 ч'],
  ])('windowLengthText(%s) = %s', (m, text) => expect(windowLengthText(m)).toBe(text));

  it('window lengths fall back on 5 h for the session and 7 days for the others', () => {
    expect(windowMinutes({ key: 'session', pct: 1, resets: 0, minutes: 0 })).toBe(300);
    expect(windowMinutes({ key: 'week', pct: 1, resets: 0, minutes: 0 })).toBe(10080);
    expect(windowMinutes({ key: 'model', pct: 1, resets: 0, minutes: 0 })).toBe(10080);
    expect(windowMinutes({ key: 'week', pct: 1, resets: 0, minutes: 4320 })).toBe(4320);
  });

  it.each([
    // halfway through 5 h with 70% spent
    ['fast', 70, 150, 'быстрее времени на 20%', 'warn'],
    ['on pace', 52, 150, 'в темпе', ''],
    ['in reserve', 20, 150, 'в запасе 30%', 'ok'],
    // 2% of the window elapsed: no pace yet
    ['too early', 50, 294, null, null],
  ])('pace %s', (_name, pct, leftMin, text, tone) => {
    const e = elapsedPct(300, NOW + leftMin * MIN, NOW);
    const pace = paceOf(pct, e);
    expect(pace?.text ?? null).toBe(text);
    expect(pace?.tone ?? null).toBe(tone);
  });

  it('elapsed part of a window is clamped and needs a reset time', () => {
    expect(elapsedPct(300, 0, NOW)).toBeNull();
    expect(elapsedPct(300, NOW + 600 * MIN, NOW)).toBe(0);
    expect(elapsedPct(300, NOW - MIN, NOW)).toBe(100);
  });

  it('a mark above U+E000 or longer than one unit is a glyph', () => {
    expect(isGlyph(usageServices.claude.mark)).toBe(false);
    expect(isGlyph(usageServices.codex.mark)).toBe(true);
  });
});

describe('settings of the usage widgets', () => {
  it('stored values over the defaults, parts key by key, wrong types ignored', () => {
    expect(usageSettings('codex', {})).toEqual(usageDefaults('codex'));
    const s = usageSettings('claude', {
      claude: { warn: 60, parts: { model: false }, above: 'lots', apps: ['x.exe'] },
    });
    expect(s.warn).toBe(60);
    expect(s.above).toBe(50);
    expect(s.apps).toEqual(['x.exe']);
    expect(s.parts).toEqual({ session: true, week: true, model: false });
    expect(usageSettings('claude', null).apps).toEqual(['claude.exe']);
    expect(opencodeSettings({ opencode: { metric: 'both' } })).toEqual({
      source: 'auto',
      show: 'always',
      apps: ['opencode.exe'],
      period: 'today',
      metric: 'both',
    });
  });

  it.each([
    ['claude with nothing stored', {}, 'claude', true],
    ['claude switched off', { services: { claude: false } }, 'claude', false],
    ['claude with source off', { claude: { source: 'off' } }, 'claude', false],
    ['claude with another source', { claude: { source: 'token' } }, 'claude', true],
    ['codex off by source, claude untouched', { codex: { source: 'off' } }, 'claude', true],
    ['a switch that is not false counts as on', { services: { opencode: 0 } }, 'opencode', true],
    ['spotify only by its switch', { services: { spotify: false } }, 'spotify', false],
    ['spotify ignores a stray source', { spotify: { source: 'off' } }, 'spotify', true],
  ])('serviceEnabled: %s', (_name, settings, id, on) => {
    expect(serviceEnabled(id, settings)).toBe(on);
  });
});

function usage(over: Partial<UsageState> = {}): UsageState {
  return {
    session: { pct: 72, resets: NOW + 61 * MIN },
    week: { pct: 30, resets: NOW + 3 * 1440 * MIN },
    model: null,
    updated: NOW - 2 * MIN,
    error: null,
    next: 0,
    paused: false,
    ...over,
  };
}

describe('the Claude and Codex face', () => {
  const opts = usageDefaults('claude');

  it.each([
    ['72% with warn 70', usage(), '72% ⚠ | 30%', 'warn'],
    ['90% is danger', usage({ session: { pct: 90, resets: NOW + MIN * 5 } }), '90% ⛔ | 30%', 'danger'],
    [
      'the model window is named',
      usage({ model: { name: 'Opus', pct: 10, resets: 0 } }),
      '72% ⚠ | 30% | Opus 10%',
      'warn',
    ],
  ])('%s', (_name, u, label, level) => {
    const f = usageFace('claude', u, opts, true, 'percent', NOW);
    expect(f.visible).toBe(true);
    expect(f.label).toBe(label);
    expect(f.level).toBe(level);
  });

  it('"left" mode shows the time until each reset; a window without one keeps its percentage', () => {
    const u = usage({ week: { pct: 30, resets: 0 } });
    expect(usageFace('claude', u, opts, true, 'left', NOW).label).toBe('1ч 01м | 30%');
  });

  it.each([
    [
      '"above" 50 with 20% and 45%',
      usage({ session: { pct: 20, resets: 0 }, week: { pct: 45, resets: 0 } }),
      { show: 'above' },
      true,
      false,
    ],
    ['"above" 50 with 50%', usage({ session: { pct: 50, resets: 0 }, week: null }), { show: 'above' }, true, true],
    ['paused', usage({ paused: true }), {}, true, false],
    ['service off', usage(), {}, false, false],
    ['no window listed', usage({ week: null }), { parts: { session: false, week: true, model: true } }, true, false],
    ['no windows (no sign-in)', usage({ session: null, week: null, error: 'нет входа' }), {}, true, false],
  ])('hidden or shown: %s', (_name, u, over, enabled, visible) => {
    expect(usageFace('claude', u, { ...opts, ...over }, enabled, 'percent', NOW).visible).toBe(visible);
  });

  it('an error makes the face stale and tells in the tooltip; Codex names its plan and data time', () => {
    const u = usage({ error: 'нет связи', plan: 'pro', session: { pct: 10, resets: 0, window: 300 } });
    const f = usageFace('codex', u, usageDefaults('codex'), true, 'percent', NOW);
    expect(f.stale).toBe(true);
    expect(f.tooltip.split('\n')).toEqual([
      'Codex · план pro',
      'Сеанс: 10% — окно уже сброшено',
      `Неделя: 30% — сброс ${resetClockText(NOW + 3 * 1440 * MIN, NOW)} (через 3д 0ч)`,
      'Данные на 09:58 — с последнего запроса Codex',
      'Данные могут быть старыми: нет связи',
    ]);
  });

  it.each([
    ['claude', usage(), 'обновлено в 09:58'],
    ['codex', usage({ reset: true }), 'данные на 09:58 · окно сброшено'],
    ['codex', usage({ error: 'Codex не найден', updated: 0 }), 'данные от —: Codex не найден'],
    ['claude', usage({ error: 'ошибка API 500' }), 'данные от 09:58: ошибка API 500'],
  ] as const)('status line of %s: %s', (service, u, text) => {
    expect(usageStatus(service, u, NOW)).toBe(text);
  });
});

function opencode(over: Partial<OpencodeUsage> = {}): OpencodeUsage {
  const t = (answers: number, input: number, output: number, cost: number) => ({
    answers,
    input,
    output,
    cache: 500,
    cost,
  });
  return {
    today: t(3, 1000000, 234567, 1.5),
    week: t(10, 5000000, 1000000, 12),
    month: t(40, 20000000, 5000000, 123.4),
    models: [
      { provider: 'anthropic', model: 'sonnet', answers: 30, input: 15000000, output: 4000000, cache: 0, cost: 100 },
      { provider: 'local', model: '', answers: 10, input: 5000000, output: 1000000, cache: 0, cost: 0 },
    ],
    last_at: new Date(2026, 11, 17, 9, 30).getTime(),
    last_model: 'sonnet',
    error: null,
    paused: false,
    ...over,
  };
}

describe('the OpenCode face and panel', () => {
  const opts = opencodeSettings({});

  it.each([
    ['tokens', '1.2M'],
    ['cost', '$1.50'],
    ['both', '1.2M · $1.50'],
  ])('metric %s reads %s', (metric, label) => {
    expect(opencodeFace(opencode(), opts, true, metric, NOW).label).toBe(label);
  });

  it.each([
    ['tokens', 'cost'],
    ['cost', 'tokens'],
    ['both', 'cost'],
  ])('a right click turns %s into %s', (from, to) => expect(nextMetric(from)).toBe(to));

  it.each([
    ['shown', opencode(), true, true],
    ['paused', opencode({ paused: true }), true, false],
    ['error', opencode({ error: 'OpenCode не найден' }), true, false],
    ['off', opencode(), false, false],
    ['no payload', null, true, false],
  ])('%s', (_name, u, enabled, visible) => {
    expect(opencodeFace(u, opts, enabled, 'tokens', NOW).visible).toBe(visible);
  });

  it('tooltip lines name the period, tokens, cost and the last answer', () => {
    const f = opencodeFace(opencode(), { ...opts, period: 'week' }, true, 'tokens', NOW);
    expect(f.tooltip.split('\n')).toEqual([
      'OpenCode · 7 дней',
      'Токены: 5.0M вход · 1.0M выход · 500 из кэша',
      'Стоимость: $12.00 · ответов: 10',
      'Последний ответ: сегодня 09:30 · sonnet',
    ]);
  });

  it('model rows: totals, cost only when not 0, bars against the largest', () => {
    expect(modelRows(opencode())).toEqual([
      { name: 'sonnet', provider: 'anthropic', text: '19M · $100', fill: 100 },
      { name: '—', provider: 'local', text: '6.0M', fill: (6 / 19) * 100 },
    ]);
  });

  it('without models the last model is named when known', () => {
    expect(noModelsText(opencode({ models: [] }))).toBe('За 30 дней ответов не было · последняя модель: sonnet.');
    expect(noModelsText(opencode({ models: [], last_model: null }))).toBe('За 30 дней ответов не было.');
  });
});
