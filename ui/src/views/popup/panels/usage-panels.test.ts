// The usage faces and panels against a fake bridge: what the topics make them show, and
// what their buttons send.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import type { OpencodeUsage, UsageState } from '../../../lib/contract';
import { initSettings } from '../../../lib/settings.svelte';
import { setTransport } from '../../../lib/shell/transport';
import { FakeTransport, flush } from '../../../test/fake-transport';
import OpencodeFace from '../../bar/faces/OpencodeFace.svelte';
import UsageFace from '../../bar/faces/UsageFace.svelte';
import OpencodePanel from './OpencodePanel.svelte';
import UsagePanel from './UsagePanel.svelte';

const fake = new FakeTransport('popup');
const sent = (cmd: string) => fake.sent(cmd).map((r) => r.args);
const props = { from: null, tab: 'cpu' as const, setTab: () => {} };
const NOW = new Date(2026, 11, 17, 10, 0).getTime();
const MIN = 60_000;
const XSS = '<img src=x onerror=alert(1)>';

beforeAll(() => {
  setTransport(fake);
  initSettings();
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(NOW);
  fake.requests.length = 0;
  fake.replies.clear();
  for (const cmd of ['hub_get', 'popup_open', 'open_uri', 'claude_refresh']) fake.replies.set(cmd, () => null);
  fake.emit('settings', {});
});

afterEach(() => vi.useRealTimers());

function usage(over: Partial<UsageState> = {}): UsageState {
  return {
    session: { pct: 70, resets: NOW + 150 * MIN, window: 300 },
    week: { pct: 20, resets: NOW + 4 * 1440 * MIN, window: 10080 },
    model: null,
    updated: NOW - 3 * MIN,
    error: null,
    next: 0,
    paused: false,
    plan: 'plus',
    reset: false,
    ...over,
  };
}

const opencode = (over: Partial<OpencodeUsage> = {}): OpencodeUsage => ({
  today: { answers: 2, input: 1000000, output: 234567, cache: 0, cost: 1.5 },
  week: { answers: 2, input: 1000000, output: 234567, cache: 0, cost: 1.5 },
  month: { answers: 2, input: 1000000, output: 234567, cache: 0, cost: 1.5 },
  models: [],
  last_at: 0,
  last_model: XSS,
  error: null,
  paused: false,
  ...over,
});

describe('the Claude and Codex faces', () => {
  it('a paused payload hides the face; an error makes it stale', async () => {
    const { container } = render(UsageFace, { service: 'codex' });
    await flush();
    fake.emit('codex', usage());
    await flush();
    expect(container.querySelector('.item.codex .label')!.textContent).toBe('70% ⚠ | 20%');
    expect(container.querySelector('.svc')!.classList.contains('warn')).toBe(true);

    fake.emit('codex', usage({ paused: true }));
    await flush();
    expect(container.querySelector('.item')).toBeNull();

    fake.emit('codex', usage({ error: 'нет связи' }));
    await flush();
    expect(container.querySelector('.label')!.classList.contains('stale')).toBe(true);
    expect(container.querySelector('.svc')!.classList.contains('stale')).toBe(true);
  });

  it('left opens its popup, middle the usage page, right swaps to the time until reset', async () => {
    const { container } = render(UsageFace, { service: 'claude' });
    await flush();
    fake.emit('claude', usage());
    await flush();
    const item = container.querySelector('.item.claude')!;
    await fireEvent.pointerUp(item, { button: 0 });
    await fireEvent.pointerUp(item, { button: 1 });
    await fireEvent.pointerUp(item, { button: 2 });
    await flush();
    expect(sent('popup_open').map((a) => a.kind)).toEqual(['claude']);
    expect(sent('open_uri')).toEqual([{ uri: 'https://claude.ai/settings/usage' }]);
    expect(container.querySelector('.label')!.textContent).toBe('2ч 30м | 4д 0ч');
  });

  it('the service switched off hides it', async () => {
    const { container } = render(UsageFace, { service: 'claude' });
    await flush();
    fake.emit('settings', { services: { claude: false } });
    fake.emit('claude', usage());
    await flush();
    expect(container.querySelector('.item')).toBeNull();
  });
});

describe('the OpenCode face', () => {
  it('a right click swaps tokens and cost; another configured metric goes to cost', async () => {
    fake.emit('settings', { opencode: { metric: 'both' } });
    const { container } = render(OpencodeFace);
    await flush();
    fake.emit('opencode', opencode());
    await flush();
    const label = () => container.querySelector('.label')!.textContent;
    expect(label()).toBe('1.2M · $1.50');
    const item = container.querySelector('.item.opencode')!;
    await fireEvent.pointerUp(item, { button: 2 });
    expect(label()).toBe('$1.50');
    await fireEvent.pointerUp(item, { button: 2 });
    expect(label()).toBe('1.2M');
    expect(item.getAttribute('title')).toContain(`Последний ответ: никогда · ${XSS}`);
  });
});

describe('the usage panel', () => {
  it('cards with their windows, the pace and the marker; the status and the actions', async () => {
    const { container } = render(UsagePanel, { service: 'codex' });
    await flush();
    fake.emit('codex', usage({ reset: true, plan: XSS }));
    await flush();
    const text = (sel: string) => [...container.querySelectorAll(sel)].map((e) => e.textContent?.trim());
    expect(text('.wtitle')).toEqual(['Текущий сеанс', 'Неделя']);
    expect(text('.sub')).toEqual(['окно 5 ч', 'окно 7 дн.']);
    expect(text('.pace')[0]).toBe('быстрее времени на 20%');
    expect(container.querySelector('.marker')!.getAttribute('title')).toBe('Прошло 50% окна');
    expect(text('.status')).toEqual(['данные на 09:57 · окно сброшено']);
    // A plan named like markup is text.
    expect(container.querySelector('.plan')!.textContent).toBe(XSS);
    expect(container.querySelector('.plan img')).toBeNull();
    expect(text('.open')).toEqual(['Открыть в ChatGPT']);
  });

  it('a paused payload still shows its data; an error shows in the status', async () => {
    const { container } = render(UsagePanel, { service: 'claude' });
    await flush();
    fake.emit('claude', usage({ paused: true, error: 'ошибка API 500' }));
    await flush();
    expect(container.querySelectorAll('.window').length).toBe(2);
    expect(container.querySelectorAll('.sub')[1].textContent).toBe('все модели');
    const status = container.querySelector('button.status')!;
    expect(status.textContent).toBe('данные от 09:57: ошибка API 500');
    expect(status.classList.contains('error')).toBe(true);
    await fireEvent.click(status);
    expect(sent('claude_refresh')).toEqual([{}]);
    expect(container.querySelector('.open')!.textContent).toBe('Открыть на claude.ai');
  });

  it('without windows: the error text, or that there is no data yet', async () => {
    const { container } = render(UsagePanel, { service: 'claude' });
    await flush();
    expect(container.querySelector('.empty')!.textContent).toBe('Данных пока нет.');
    fake.emit('claude', usage({ session: null, week: null, error: 'нет входа в Claude Code на этом компьютере' }));
    await flush();
    expect(container.querySelector('.empty')!.textContent).toBe('нет входа в Claude Code на этом компьютере');
  });
});

describe('the OpenCode panel', () => {
  it('period cards, and without models the last model as text', async () => {
    const { container } = render(OpencodePanel, props);
    await flush();
    expect(container.querySelector('.empty')!.textContent).toBe('Данных пока нет.');
    fake.emit('opencode', opencode());
    await flush();
    expect([...container.querySelectorAll('.pname')].map((e) => e.textContent)).toEqual([
      'Сегодня',
      '7 дней',
      '30 дней',
    ]);
    expect(container.querySelector('.tokens')!.textContent).toBe('1.2M ток.');
    expect(container.querySelector('.none')!.textContent).toBe(
      `За 30 дней ответов не было · последняя модель: ${XSS}.`,
    );
    expect(container.querySelector('.none img')).toBeNull();
    fake.emit('opencode', opencode({ error: 'OpenCode не найден' }));
    await flush();
    expect(container.querySelector('.empty')!.textContent).toBe('OpenCode не найден');
  });
});
