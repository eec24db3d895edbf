// The service pages against a fake bridge: the service switch, the Spotify guide and login,
// the Claude token and applications, the Codex and OpenCode heads, and the error line.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { initSettings, settingsState } from '../../lib/settings.svelte';
import { setTransport } from '../../lib/shell/transport';
import { resetFileIconCache } from '../../lib/file-icons';
import { FakeTransport, flush } from '../../test/fake-transport';
import ServicePage from './ServicePage.svelte';
import SettingsView from './SettingsView.svelte';

globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof ResizeObserver;

const fake = new FakeTransport('settings');
const sent = (cmd: string) => fake.sent(cmd).map((r) => r.args);
const patches = () => sent('settings_set').map((a) => a.patch as Record<string, unknown>);
const XSS = '<img src=x onerror=alert(1)>';
const ID = '1a2b3c' + '0'.repeat(22) + '9f0e';

beforeAll(() => {
  setTransport(fake);
  initSettings();
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
  fake.requests.length = 0;
  fake.replies.clear();
  fake.replies.set('hub_get', () => null);
  for (const cmd of ['settings_set', 'open_uri', 'claude_refresh', 'spotify_logout', 'desk_layout'])
    fake.replies.set(cmd, () => null);
  fake.replies.set('settings_monitors', () => []);
  fake.emit('settings', { services: {} });
  resetFileIconCache();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function settle(ms = 0) {
  await flush();
  if (ms) await vi.advanceTimersByTimeAsync(ms);
  await flush();
}

const $ = (sel: string) => document.querySelector<HTMLElement>(sel);
const text = (sel: string) => $(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

async function type(sel: string, value: string) {
  const input = $(sel) as HTMLInputElement;
  await fireEvent.input(input, { target: { value } });
}

describe('the service switch', () => {
  it('switching on a service whose source is off sets source "auto" in the same patch; off leaves it', async () => {
    fake.emit('settings', { services: { claude: false }, claude: { source: 'off', warn: 60 } });
    render(ServicePage, { id: 'claude' });
    await settle();
    expect(text('[data-service-toggle] .title')).toBe('Claude выключен');
    // A service that is off shows only its switch.
    expect($('[data-usage-head]')).toBeNull();
    const sw = $('[role="switch"]')!;
    expect(sw.getAttribute('aria-label')).toBe('Claude: вкл/выкл');
    await fireEvent.click(sw);
    expect(patches()).toEqual([{ services: { claude: true }, claude: { source: 'auto', warn: 60 } }]);
    await settle();
    expect(text('[data-service-toggle] .title')).toBe('Claude включён');
    expect($('[data-usage-head="claude"]')).not.toBeNull();
    await fireEvent.click($('[role="switch"]')!);
    expect(patches()[1]).toEqual({ services: { claude: false } });
  });
});

describe('the Spotify page', () => {
  const status = (over = {}) => ({
    client_id: '',
    connected: false,
    user: null,
    redirect: 'http://127.0.0.1:43821/callback',
    ...over,
  });

  it('draws nothing before a status, then the guide; checks the ID and sends it trimmed before the login', async () => {
    render(ServicePage, { id: 'spotify' });
    await settle();
    expect($('[data-spotify]')!.children).toHaveLength(0);
    fake.emit('spotify', status());
    await settle();
    expect(text('[data-spotify-head]')).toBe('Spotify не подключён');
    await type('[data-field="client-id"]', ID.slice(0, 31));
    expect($('[data-field="client-id"]')!.classList.contains('wrong')).toBe(true);
    expect(text('[data-client-error]')).toBe('Client ID — это 32 символа из цифр и букв a–f.');
    expect(($('[data-login]') as HTMLButtonElement).disabled).toBe(true);
    await type('[data-field="client-id"]', `${ID} `);
    expect($('[data-client-error]')).toBeNull();
    fake.replies.set('spotify_set_client', () => null);
    await fireEvent.click($('[data-login]')!);
    await settle();
    expect(sent('spotify_set_client')).toEqual([{ clientId: ID }]);
    expect(sent('spotify_login')).toHaveLength(1);
    expect(text('[data-login]')).toBe('Ждём…');
    expect(text('[data-waiting]')).toBe('Ждём подтверждения в браузере…');
    fake.sent('spotify_login')[0].reject('Время входа вышло');
    await settle();
    expect(text('[data-login-error]')).toBe('Время входа вышло');
    expect(text('[data-login]')).toBe('Войти через Spotify');
  });

  it('sends the ID only when it is new; a refused ID stops the login without a word', async () => {
    fake.replies.set('spotify_status', () => status({ client_id: ID }));
    fake.replies.set('spotify_login', () => null);
    render(ServicePage, { id: 'spotify' });
    await settle();
    await fireEvent.click($('[data-login]')!);
    await settle();
    expect(sent('spotify_set_client')).toHaveLength(0);
    expect(sent('spotify_login')).toHaveLength(1);
    fake.replies.set('spotify_set_client', () => {
      throw 'нельзя';
    });
    await type('[data-field="client-id"]', 'ab'.repeat(16));
    await fireEvent.click($('[data-login]')!);
    await settle();
    expect(sent('spotify_set_client')).toEqual([{ clientId: 'ab'.repeat(16) }]);
    expect(sent('spotify_login')).toHaveLength(1);
    expect($('[data-login-error]')).toBeNull();
  });

  it('copies the redirect for 1500 ms; connected shows the user and the short ID, "Сменить" the guide', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(ServicePage, { id: 'spotify' });
    fake.emit('spotify', status());
    await settle();
    await fireEvent.click($('[data-copy]')!);
    await settle();
    expect(writeText).toHaveBeenCalledWith('http://127.0.0.1:43821/callback');
    expect(text('[data-copy]')).toBe('Скопировано');
    await settle(1400);
    expect(text('[data-copy]')).toBe('Скопировано');
    await settle(150);
    expect(text('[data-copy]')).toBe('Копировать');
    fake.emit('spotify', status({ client_id: ID, connected: true, user: XSS }));
    await settle();
    expect(text('[data-spotify-head]')).toBe(`Подключено: ${XSS}`);
    expect(document.querySelector('img')).toBeNull();
    expect(text('[data-client-short]')).toBe('Client ID 1a2b3c…9f0e');
    expect($('[data-field="client-id"]')).toBeNull();
    await fireEvent.click(Array.from(document.querySelectorAll('button')).find((b) => b.textContent === 'Сменить')!);
    expect($('[data-field="client-id"]')).not.toBeNull();
  });
});

describe('the Claude page', () => {
  it('shows the login found, saves a token, clears the field and asks claude_info again', async () => {
    let own = false;
    fake.replies.set('claude_info', () => ({ claude_code: true, own_token: own }));
    fake.replies.set('claude_set_token', () => {
      own = true;
      return null;
    });
    fake.emit('settings', { claude: { source: 'token' } });
    render(ServicePage, { id: 'claude' });
    await settle();
    expect(text('[data-login-found]')).toBe('✓ вход найден');
    const save = $('[data-save-token]') as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    await type('[data-field="token"]', '  sk-ant-1 ');
    expect(save.disabled).toBe(false);
    await fireEvent.click(save);
    await settle();
    expect(sent('claude_set_token')).toEqual([{ token: '  sk-ant-1 ' }]);
    expect(($('[data-field="token"]') as HTMLInputElement).value).toBe('');
    expect(sent('claude_info')).toHaveLength(2);
    expect(($('[data-field="token"]') as HTMLInputElement).placeholder).toBe(
      'Токен сохранён — вставьте новый, чтобы заменить',
    );
    expect(text('[data-save-token]')).toBe('Сохранено');
    await settle(1990);
    expect(text('[data-save-token]')).toBe('Сохранено');
    await settle(20);
    expect(text('[data-save-token]')).toBe('Сохранить');
  });

  it('head card: figures coloured by level, the model, the error in the warning colour, or "Ждём ответа…"', async () => {
    fake.replies.set('claude_info', () => ({ claude_code: false, own_token: false }));
    render(ServicePage, { id: 'claude' });
    await settle();
    expect(text('[data-login-found]')).toBe('вход не найден');
    expect(text('[data-usage-head] .title')).toBe('Данных пока нет');
    expect(text('[data-usage-head] .text')).toBe('Ждём ответа…');
    const updated = new Date(2026, 0, 1, 9, 5).getTime();
    fake.emit('claude', {
      session: { pct: 72, resets: 0 },
      week: { pct: 91, resets: 0 },
      model: { name: 'Opus', pct: 10, resets: 0 },
      updated,
      error: 'токен не подходит',
      next: 0,
      paused: false,
    });
    await settle();
    expect(text('[data-figures]')).toBe('Сеанс 72% · Неделя 91% · Opus 10%');
    const levels = [...document.querySelectorAll('[data-figures] .lvl')].map(
      (e) => ['warn', 'danger'].find((c) => e.classList.contains(c)) ?? '',
    );
    expect(levels).toEqual(['warn', 'danger', '']);
    expect(text('[data-usage-head] .warn-text')).toMatch(/^Данные от .* 09:05: токен не подходит$/);
    fake.emit('claude', { session: null, week: null, model: null, updated: 0, error: null, next: 0, paused: true });
    await settle();
    expect(text('[data-usage-head] .title')).toBe('Пауза');
    expect([...document.querySelectorAll('button')].some((b) => b.textContent === 'Обновить')).toBe(false);
  });

  it('adds typed applications once, polls their running state every 3000 ms, and stops when the option changes', async () => {
    fake.replies.set('claude_info', () => ({ claude_code: true, own_token: false }));
    fake.replies.set('claude_running', (a) => (a.exes as string[]).filter((e) => e === 'claude.exe'));
    fake.emit('settings', { claude: { show: 'app' } });
    render(ServicePage, { id: 'claude' });
    await settle();
    expect(sent('claude_running')).toEqual([{ exes: ['claude.exe'] }]);
    expect($('[data-app="claude.exe"] .dot')!.title).toBe('Открыто сейчас');
    await type('[data-field="app"]', 'Cursor');
    await fireEvent.keyDown($('[data-field="app"]')!, { key: 'Enter' });
    await settle();
    expect(patches().at(-1)).toEqual({ claude: { show: 'app', apps: ['claude.exe', 'cursor.exe'] } });
    expect($('[data-app="cursor.exe"] .dot')!.title).toBe('Не запущено');
    // The new list asks at once.
    expect(sent('claude_running').at(-1)).toEqual({ exes: ['claude.exe', 'cursor.exe'] });
    await type('[data-field="app"]', 'Cursor');
    await fireEvent.keyDown($('[data-field="app"]')!, { key: 'Enter' });
    expect(patches()).toHaveLength(1);
    const before = sent('claude_running').length;
    await settle(3000);
    expect(sent('claude_running').length).toBe(before + 1);
    await fireEvent.click($('[data-show="always"]')!);
    await settle(9000);
    expect(sent('claude_running').length).toBe(before + 1);
  });

  it('lists other windows not yet chosen, keeps the last list when claude_apps fails, and names chips after it', async () => {
    fake.replies.set('claude_info', () => ({ claude_code: true, own_token: false }));
    fake.replies.set('claude_running', () => []);
    fake.replies.set('file_icon', () => new ArrayBuffer(1));
    fake.replies.set('claude_apps', () => {
      throw 'нет';
    });
    fake.emit('settings', { claude: { show: 'app' } });
    render(ServicePage, { id: 'claude' });
    await settle();
    await fireEvent.click($('[data-pick-open]')!);
    await settle();
    expect(text('[data-window-apps]')).toBe('Других окон сейчас нет.');
    await fireEvent.click($('[data-pick-open]')!);
    expect(text('[data-pick-open]')).toBe('Выбрать из открытых');
    fake.replies.set('claude_apps', () => [
      { exe: 'claude.exe', name: 'Claude', path: '/x/claude.exe' },
      { exe: 'cursor.exe', name: XSS, path: '/x/cursor.exe' },
    ]);
    await fireEvent.click($('[data-pick-open]')!);
    await settle();
    expect(text('[data-pick-open]')).toBe('Скрыть список');
    expect([...document.querySelectorAll('[data-window-app]')].map((e) => e.getAttribute('data-window-app'))).toEqual([
      'cursor.exe',
    ]);
    expect(text('[data-window-app] .name')).toBe(XSS);
    await fireEvent.click($('[data-window-app="cursor.exe"]')!);
    await settle();
    expect(patches().at(-1)).toEqual({ claude: { show: 'app', apps: ['claude.exe', 'cursor.exe'] } });
    expect(text('[data-app="cursor.exe"]')).toBe(`${XSS} cursor.exe ×`);
    expect(text('[data-window-apps]')).toBe('Других окон сейчас нет.');
    fake.replies.set('claude_apps', () => {
      throw 'нет';
    });
    await fireEvent.click($('[data-pick-open]')!);
    await fireEvent.click($('[data-pick-open]')!);
    await settle();
    expect(text('[data-window-apps]')).toBe('Других окон сейчас нет.');
  });

  it('keeps the thresholds apart and sends the slider once on release', async () => {
    fake.replies.set('claude_info', () => ({ claude_code: true, own_token: false }));
    fake.emit('settings', { claude: { show: 'above' } });
    render(ServicePage, { id: 'claude' });
    await settle();
    const warn = $('[data-field="warn"]') as HTMLInputElement;
    warn.value = '95';
    await fireEvent.change(warn);
    expect(patches().at(-1)).toEqual({ claude: { show: 'above', warn: 89 } });
    const danger = $('[data-field="danger"]') as HTMLInputElement;
    danger.value = '50';
    await fireEvent.change(danger);
    expect(patches().at(-1)).toEqual({ claude: { show: 'above', warn: 89, danger: 90 } });
    const n = patches().length;
    const slider = $('[data-slider="above"]') as HTMLInputElement;
    for (const v of ['55', '60', '65']) await fireEvent.input(slider, { target: { value: v } });
    expect(slider.parentElement!.textContent).toContain('65%');
    expect(patches()).toHaveLength(n);
    await fireEvent.change(slider, { target: { value: '65' } });
    expect(patches().slice(n)).toEqual([{ claude: { show: 'above', warn: 89, danger: 90, above: 65 } }]);
    await fireEvent.click($('[data-part="model"]')!);
    expect(patches().at(-1)!.claude).toMatchObject({ parts: { session: true, week: true, model: false } });
    await fireEvent.click($('[data-interval="2"]')!);
    expect(patches().at(-1)!.claude).toMatchObject({ interval: 2 });
  });
});

describe('the Codex and OpenCode pages', () => {
  it('Codex: no source cards, the plan as a pill and the reset note', async () => {
    render(ServicePage, { id: 'codex' });
    await settle();
    expect($('[data-source]')).toBeNull();
    expect(text('[data-usage-head] .title')).toBe('Данных пока нет');
    fake.emit('codex', {
      session: null,
      week: { pct: 40, resets: 0 },
      model: null,
      updated: Date.now(),
      error: null,
      next: 0,
      paused: false,
      plan: 'plus',
      reset: true,
    });
    await settle();
    expect(text('[data-figures]')).toBe('Неделя 40% plus');
    expect(text('[data-plan]')).toBe('plus');
    expect(text('[data-updated]')).toMatch(/^Данные на \d\d:\d\d · с тех пор окно сброшено — Codex записывает/);
    expect($('[data-part="model"]')).toBeNull();
  });

  const totals = (input: number, cost: number) => ({ answers: 1, input, output: 0, cache: 0, cost });
  const oc = (over = {}) => ({
    today: totals(1500, 0.5),
    week: totals(45_000, 12.3),
    month: totals(1_200_000, 150),
    models: [],
    last_at: 0,
    last_model: XSS,
    error: null,
    paused: false,
    ...over,
  });

  it('OpenCode: the periods, the running state while it waits for opencode.exe, and an error hides "Сейчас"', async () => {
    let up = false;
    fake.replies.set('claude_running', () => (up ? ['opencode.exe'] : []));
    fake.emit('settings', { opencode: { show: 'app', period: 'week' } });
    render(ServicePage, { id: 'opencode' });
    fake.emit('opencode', oc());
    await settle();
    expect(text('[data-figures]')).toBe('Сегодня 1.5K ток. · 7 дней 45K · 30 дней 1.2M');
    expect(text('[data-usage-head] .text')).toBe(`Последний ответ: никогда · ${XSS}`);
    expect(text('[data-now]')).toBe('Сейчас: 45K ток. · $12.30');
    expect(sent('claude_running')).toEqual([{ exes: ['opencode.exe'] }]);
    expect(text('[data-show-text]')).toBe('Только пока запущен OpenCode (opencode.exe) — сейчас не запущен.');
    up = true;
    await settle(3000);
    expect(text('[data-show-text]')).toBe('Только пока запущен OpenCode (opencode.exe) — сейчас запущен.');
    fake.emit('opencode', oc({ error: 'база занята' }));
    await settle();
    expect(text('[data-usage-head] .title')).toBe('база занята');
    expect($('[data-now]')).toBeNull();
    await fireEvent.click($('[data-show="always"]')!);
    const n = sent('claude_running').length;
    await settle(6000);
    expect(sent('claude_running')).toHaveLength(n);
    expect(text('[data-show-text]')).toBe('Всегда, пока есть данные.');
  });
});

describe('errors in the view’s line', () => {
  it('a refused claude_set_token shows its text and keeps the field', async () => {
    fake.replies.set('claude_info', () => ({ claude_code: false, own_token: false }));
    fake.replies.set('claude_set_token', () => {
      throw 'Access is denied.';
    });
    fake.emit('settings', { claude: { source: 'token' } });
    render(SettingsView);
    await settle();
    await fireEvent.click($('.nav-row[data-page="claude"]')!);
    await settle();
    await type('[data-field="token"]', 'sk-ant-2');
    await fireEvent.click($('[data-save-token]')!);
    await settle();
    expect(text('.error-line')).toBe('Access is denied.');
    expect(($('[data-field="token"]') as HTMLInputElement).value).toBe('sk-ant-2');
    expect(text('[data-save-token]')).toBe('Сохранить');
    expect(sent('claude_info')).toHaveLength(1);
    expect(settingsState.value).not.toBeNull();
  });
});

describe('leaving the pages', () => {
  it('twenty rounds through the five pages leave no timer or topic listener behind', async () => {
    fake.replies.set('claude_info', () => ({ claude_code: true, own_token: false }));
    fake.replies.set('claude_running', () => []);
    fake.replies.set('spotify_status', () => ({ client_id: '', connected: false, user: null, redirect: '' }));
    fake.emit('settings', { claude: { show: 'app' }, opencode: { show: 'app' } });
    render(SettingsView);
    await settle();
    await fireEvent.click($('.nav-row[data-page="general"]')!);
    await settle();
    const timers = vi.getTimerCount();
    const unlistened = fake.unlistened;
    let opened = 0;
    for (let round = 0; round < 20; round++)
      for (const id of ['widgets', 'spotify', 'claude', 'codex', 'opencode', 'general']) {
        await fireEvent.click($(`.nav-row[data-page="${id}"]`)!);
        await settle();
        if (id !== 'general') expect($(`section[data-page="${id}"]`)).not.toBeNull();
      }
    // Every page subscribes again on each visit, and drops it on leaving.
    opened = fake.sent('hub_get').length;
    expect(opened).toBeGreaterThan(100);
    expect(vi.getTimerCount()).toBe(timers);
    expect(fake.unlistened - unlistened).toBeGreaterThanOrEqual(20 * 6);
    const listening = (fake as unknown as { listeners: Map<string, Set<unknown>> }).listeners;
    for (const topic of ['spotify', 'claude', 'codex', 'opencode', 'media-sources', 'audio-devices'])
      expect(listening.get(topic)?.size ?? 0, topic).toBe(0);
    // A hundred and twenty page mounts outlast the default time on a loaded machine.
  }, 60_000);
});
