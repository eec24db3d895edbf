import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { setTransport } from '../../lib/shell/transport';
import { initSettings } from '../../lib/settings.svelte';
import { FakeTransport, flush } from '../../test/fake-transport';
import HomePage from './HomePage.svelte';
import { RELEASES, barSummary, homeTiles, installingText, newsView, noteLines, ruCount, tokens } from './home';

const two = [
  { key: '0,0', name: 'A', width: 1920, height: 1080, primary: true },
  { key: '1920,0', name: 'B', width: 1920, height: 1080, primary: false },
];
const noTopics = { spotify: null, claude: null, codex: null, opencode: null };

describe('the home tiles', () => {
  it.each([
    [1, '1 виджет'],
    [2, '2 виджета'],
    [5, '5 виджетов'],
    [11, '11 виджетов'],
    [12, '12 виджетов'],
    [21, '21 виджет'],
    [22, '22 виджета'],
    [111, '111 виджетов'],
  ])('%i reads "%s"', (n, text) => {
    expect(ruCount(n, 'виджет', 'виджета', 'виджетов')).toBe(text);
    const widgets = { '0,0': Array(n - 1).fill({}), '1920,0': [{}] };
    const tile = homeTiles({ widgets }, two, noTopics).find((t) => t.id === 'widgets')!;
    expect(tile).toMatchObject({ state: `${text} на столе`, on: true });
  });

  it('has no widgets on an empty desk', () => {
    expect(homeTiles({ widgets: {} }, two, noTopics).find((t) => t.id === 'widgets')).toMatchObject({
      state: 'Нет на столе',
      on: false,
    });
  });

  it.each([
    [
      'auto and off, preset drop',
      { bar_mode: { '1920,0': 'off' }, bar_theme: { preset: 'drop' } },
      'На 1 из 2 · разные режимы · тема «Капля»',
    ],
    [
      'pinned on both, customised',
      { bar_mode: { '0,0': 'pinned', '1920,0': 'pinned' }, bar_theme: { preset: 'drop', custom: true } },
      'Всегда виден · тема «своя»',
    ],
    [
      'a user preset',
      { bar_mode: { '0,0': 'float', '1920,0': 'float' }, bar_theme: { preset: 'u1abc' } },
      'Поверх окон',
    ],
    ['no theme', {}, 'Автоскрытие · тема «Оникс»'],
    ['off everywhere', { bar_mode: { '0,0': 'off', '1920,0': 'off' } }, 'Выключен везде'],
    ['an unknown mode text', { bar_mode: { '0,0': 'Pinned' }, bar_theme: { preset: 'u1' } }, 'Автоскрытие'],
  ])('the bar summary with %s', (_name, settings, text) => {
    expect(barSummary(settings, two)).toBe(text);
  });

  it('leaves the bar summary empty without monitors, and the tile shows a dash', () => {
    expect(barSummary({}, null)).toBe('');
    expect(homeTiles({}, null, noTopics).find((t) => t.id === 'bar')).toMatchObject({ state: '—', on: false });
  });

  it('reads the services from their topics', () => {
    const settings = { services: { codex: false }, accent: 'nope' };
    const tiles = homeTiles(settings, two, {
      spotify: { connected: true, user: 'Аня' },
      claude: { session: { pct: 41.6 }, week: null, paused: false },
      codex: { session: null, week: { pct: 12 } },
      opencode: { today: { input: 1200, output: 300 }, error: null },
    });
    const state = Object.fromEntries(tiles.map((t) => [t.id, [t.state, t.on]]));
    expect(state).toMatchObject({
      spotify: ['Подключён · Аня', true],
      claude: ['Сеанс 42% · неделя ?%', true],
      codex: ['Выключено', false],
      opencode: ['Сегодня 1.5K ток.', true],
      general: ['Акцент: —', true],
      icons: ['Включены', true],
    });
    const quiet = homeTiles({ desk_icons: false, opencode: { source: 'off' } }, two, {
      ...noTopics,
      claude: { paused: true },
      codex: { error: 'нет журналов' },
    });
    const q = Object.fromEntries(quiet.map((t) => [t.id, t.state]));
    expect(q).toMatchObject({
      spotify: 'Не подключён',
      claude: 'Ждёт приложения',
      codex: 'нет журналов',
      opencode: 'Выключено',
      icons: 'Выключены',
      general: 'Акцент: Небо',
    });
  });

  it.each([
    [999, '999'],
    [1500, '1.5K'],
    [12_345, '12K'],
    [1_500_000, '1.5M'],
    [12_000_000, '12M'],
  ])('writes %i tokens as %s', (n, text) => expect(tokens(n)).toBe(text));
});

describe('the news and the update texts', () => {
  it('shows four of 23 items until expanded', () => {
    expect(RELEASES[0].items).toHaveLength(23);
    expect(newsView(RELEASES, false)).toMatchObject({ toggle: 'Показать всё · ещё 19' });
    expect(newsView(RELEASES, false).items).toHaveLength(4);
    expect(newsView(RELEASES, true)).toMatchObject({ toggle: 'Свернуть' });
    expect(newsView(RELEASES, true).items).toHaveLength(23);
    const short = [{ version: '1', date: 'd', items: ['a'] }];
    expect(newsView(short, false).toggle).toBeNull();
    expect(newsView([...short, { version: '0', date: 'e', items: ['b', 'c'] }], false).toggle).toBe(
      'Показать всё · ещё 2',
    );
  });

  it('takes three lines of the notes', () => {
    expect(noteLines('a\n\nb\r\nc\nd\ne')).toEqual({ lines: ['a', 'b', 'c'], more: 2 });
    expect(noteLines('')).toEqual({ lines: [], more: 0 });
  });

  it('writes the download in mebibytes', () => {
    expect(installingText('0.2.0', null)).toBe('Скачиваю v0.2.0… Kelvane перезапустится сама.');
    expect(installingText('0.2.0', { done: 1_572_864, total: 31_457_280 })).toBe(
      'Скачиваю v0.2.0: 1.5 из 30.0 МБ… Kelvane перезапустится сама.',
    );
    expect(installingText('0.2.0', { done: 524_288, total: null })).toBe(
      'Скачиваю v0.2.0: 0.5 МБ… Kelvane перезапустится сама.',
    );
  });
});

describe('the home page', { timeout: 30_000 }, () => {
  let fake: FakeTransport;
  beforeAll(() => {
    fake = new FakeTransport('settings');
    fake.replies.set('hub_get', () => null);
    fake.replies.set('plugin:app|version', () => '0.1.0');
    fake.replies.set('settings_get', () => ({}));
    setTransport(fake);
    initSettings();
  });
  afterEach(() => cleanup());

  const status = () => document.querySelector('[data-update-status]')!.textContent!.trim();

  it('checks, offers the update with its notes as text, installs with progress', async () => {
    fake.emit('settings', {});
    render(HomePage, { monitors: two, onNavigate: () => {} });
    await flush();
    expect(document.querySelector('[data-version]')!.textContent).toBe('v0.1.0');
    expect(status()).toBe('Установлена версия 0.1.0. Kelvane проверяет обновления сама раз в несколько часов.');

    await fireEvent.click(screen.getByRole('button', { name: 'Проверить' }));
    expect(status()).toBe('Проверяю…');
    expect((screen.getByRole('button', { name: 'Проверить' }) as HTMLButtonElement).disabled).toBe(true);
    const notes = '<b>Жирное</b>\nВторое\n\nТретье\nЧетвёртое\nПятое';
    fake.sent('update_check')[0].resolve({ version: '0.2.0', notes, date: '2026-12-20' });
    await flush();
    expect(status()).toBe('Вышла версия 0.2.0, у вас 0.1.0.');
    const items = [...document.querySelectorAll('.notes li')].map((li) => li.textContent);
    expect(items).toEqual(['<b>Жирное</b>', 'Второе', 'Третье']);
    expect(document.querySelector('.notes b')).toBeNull();
    expect(screen.getByText('и ещё 2')).toBeTruthy();
    expect(document.querySelector('[data-update]')!.classList.contains('known')).toBe(true);

    await fireEvent.click(screen.getByRole('button', { name: 'Установить и перезапустить' }));
    expect(status()).toBe('Скачиваю v0.2.0… Kelvane перезапустится сама.');
    fake.emit('update-progress', { done: 1_048_576, total: 4_194_304 });
    await flush();
    expect(status()).toBe('Скачиваю v0.2.0: 1.0 из 4.0 МБ… Kelvane перезапустится сама.');
    expect((document.querySelector('[data-update-bar] .fill') as HTMLElement).style.width).toBe('25%');
    fake.emit('update-progress', { done: 2_097_152, total: null });
    await flush();
    expect(document.querySelector('[data-update-bar]')).toBeNull();

    // A failed install is shown, and the button checks again.
    fake.sent('update_install')[0].reject('The signature verification failed');
    await flush();
    expect(status()).toBe('The signature verification failed');
    await fireEvent.click(screen.getByRole('button', { name: 'Проверить' }));
    expect(fake.sent('update_check')).toHaveLength(2);
    fake.sent('update_check')[1].resolve(null);
    await flush();
    expect(status()).toBe('У вас последняя версия — 0.1.0.');
  });

  it('takes a known update from the topic and opens a page from a tile', async () => {
    const opened: string[] = [];
    render(HomePage, { monitors: two, onNavigate: (id: string) => opened.push(id) });
    await flush();
    fake.emit('update', { version: '0.3.0', notes: '', date: null });
    await flush();
    expect(status()).toBe('Вышла версия 0.3.0, у вас 0.1.0.');
    await fireEvent.click(document.querySelector('[data-tile="widgets"]')!);
    expect(opened).toEqual(['widgets']);
    await fireEvent.click(document.querySelector('[data-news-toggle]')!);
    expect(document.querySelectorAll('[data-news] li')).toHaveLength(23);
    expect(screen.getByText('Свернуть')).toBeTruthy();
  });
});
