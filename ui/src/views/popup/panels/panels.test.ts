// The launcher and calendar panels: actions, the second-click confirmation, and the
// calendar's arithmetic and grid.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { setTransport } from '../../../lib/shell/transport';
import { FakeTransport, flush } from '../../../test/fake-transport';
import CalendarPanel from './CalendarPanel.svelte';
import LauncherPanel, { resetHomeApps } from './LauncherPanel.svelte';
import { dayLine, dayOfYear, isoWeek, localDay, longDate, monthGrid } from './calendar';

const fake = new FakeTransport('popup');
const sent = (cmd: string) => fake.sent(cmd).map((r) => r.args);
const props = { from: null, tab: 'cpu' as const, setTab: () => {} };

beforeAll(() => setTransport(fake));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  fake.requests.length = 0;
  fake.replies.clear();
  for (const cmd of ['popup_close', 'power', 'launch', 'open_uri', 'open_start_menu', 'home_run'])
    fake.replies.set(cmd, () => null);
  fake.replies.set('home_apps', () => [
    { id: 'terminal', name: 'Терминал' },
    { id: 'editor', name: 'VS Code' },
  ]);
  resetHomeApps();
});

afterEach(() => vi.useRealTimers());

describe('launcher', () => {
  async function launcher() {
    const r = render(LauncherPanel, props);
    await flush();
    const button = (name: string) => r.getByRole('button', { name: new RegExp(name) });
    const hint = () => r.container.querySelector('.hint')!.textContent;
    return { ...r, button, hint };
  }

  it('a risky power action asks first, acts on the second click within 3.5 s, asks again after', async () => {
    const { button, hint } = await launcher();
    expect(hint()).toBe(' ');
    await fireEvent.click(button('Выключение'));
    expect(hint()).toBe('Нажмите ещё раз: выключение');
    expect(sent('power')).toEqual([]);
    vi.advanceTimersByTime(3400);
    await fireEvent.click(button('Выключение'));
    expect(sent('power')).toEqual([{ action: 'shutdown' }]);
    expect(sent('popup_close').length).toBe(1);
    expect(hint()).toBe(' ');

    await fireEvent.click(button('Перезагрузка'));
    vi.advanceTimersByTime(3500);
    await flush();
    expect(hint()).toBe(' ');
    await fireEvent.click(button('Перезагрузка'));
    expect(hint()).toBe('Нажмите ещё раз: перезагрузка');
    expect(sent('power')).toEqual([{ action: 'shutdown' }]);
    // Another risky one takes the place of the one awaiting.
    await fireEvent.click(button('Гибернация'));
    expect(hint()).toBe('Нажмите ещё раз: гибернация');
    fake.emit('popup:hidden', null);
    await flush();
    expect(hint()).toBe(' ');
  });

  it('lock and sleep act at once', async () => {
    const { button } = await launcher();
    await fireEvent.click(button('Блокировка'));
    await fireEvent.click(button('Сон'));
    expect(sent('power')).toEqual([{ action: 'lock' }, { action: 'sleep' }]);
    expect(sent('popup_close').length).toBe(2);
  });

  it('places and folders run, then close; the Start menu opens 150 ms after the click', async () => {
    const { button } = await launcher();
    await fireEvent.click(button('Пуск'));
    expect(sent('popup_close').length).toBe(1);
    vi.advanceTimersByTime(149);
    expect(sent('open_start_menu')).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent('open_start_menu').length).toBe(1);
    await fireEvent.click(button('Об этом ПК'));
    await fireEvent.click(button('Изображения'));
    await fireEvent.click(button('Диспетчер задач'));
    expect(sent('open_uri')).toEqual([{ uri: 'ms-settings:about' }]);
    expect(sent('launch')).toEqual([
      { program: 'explorer.exe', args: ['shell:My Pictures'] },
      { program: 'taskmgr.exe', args: [] },
    ]);
  });

  it('lists the programs once per page; a failed start shows its text and keeps the popup', async () => {
    const first = await launcher();
    await fireEvent.click(first.button('VS Code'));
    await flush();
    expect(sent('home_run')).toEqual([{ id: 'editor' }]);
    expect(sent('popup_close').length).toBe(1);
    fake.replies.set('home_run', () => {
      throw 'Редактор кода не найден';
    });
    await fireEvent.click(first.button('Терминал'));
    await flush();
    expect(first.hint()).toBe('Редактор кода не найден');
    expect(sent('popup_close').length).toBe(1);
    first.unmount();
    await launcher();
    expect(sent('home_apps').length).toBe(1);
  });

  it('without programs there is no programs heading', async () => {
    fake.replies.set('home_apps', () => []);
    const { queryByText } = await launcher();
    expect(queryByText('Программы')).toBeNull();
    expect(queryByText('Папки')).not.toBeNull();
  });
});

describe('calendar arithmetic', () => {
  it.each([
    // [y, m, d, line]
    [2024, 12, 31, '1-я неделя · 366-й день из 366'],
    [2023, 1, 1, 'Новогодние каникулы'],
    [2025, 1, 7, 'Рождество Христово'],
    [2021, 1, 10, '1-я неделя · 10-й день из 365'],
    [2021, 1, 3, 'Новогодние каникулы'],
    [2027, 1, 1, 'Новогодние каникулы'],
    [2026, 12, 31, '53-я неделя · 365-й день из 365'],
    [2025, 5, 9, 'День Победы'],
  ])('%i-%i-%i: %s', (y, m, d, line) => {
    expect(dayLine({ y, m, d })).toBe(line);
  });

  it('ISO weeks at year ends', () => {
    expect(isoWeek({ y: 2021, m: 1, d: 3 })).toBe(53);
    expect(isoWeek({ y: 2020, m: 12, d: 31 })).toBe(53);
    expect(isoWeek({ y: 2024, m: 12, d: 30 })).toBe(1);
    expect(isoWeek({ y: 2026, m: 1, d: 5 })).toBe(2);
  });

  it('the grid starts on the Monday on or before the 1st and has six weeks', () => {
    const april = monthGrid(2024, 4); // 1 April 2024 is a Monday
    expect(april.length).toBe(42);
    expect(april[0]).toEqual({ y: 2024, m: 4, d: 1 });
    const march = monthGrid(2024, 3); // a Friday
    expect(march[0]).toEqual({ y: 2024, m: 2, d: 26 });
    expect(march[41]).toEqual({ y: 2024, m: 4, d: 7 });
  });

  it('counts calendar days across a clock change', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'Europe/Berlin';
    try {
      const at = new Date(2024, 3, 1, 0, 30); // the clock moved forward on 31 March
      expect(at.getTimezoneOffset()).toBe(-120);
      expect(dayOfYear(localDay(at))).toBe(92);
    } finally {
      process.env.TZ = zone;
    }
  });

  it('writes the date in full with a capital letter', () => {
    expect(longDate({ y: 2024, m: 12, d: 31 })).toBe('Вторник, 31 декабря 2024 г.');
  });
});

describe('calendar panel', () => {
  it('shows today, moves by months and years, and every showing starts at today', async () => {
    vi.setSystemTime(new Date(2025, 0, 7, 12, 0));
    const r = render(CalendarPanel, props);
    await flush();
    const title = () => r.getByTitle('Выбрать месяц и год');
    expect(r.container.querySelector('.line')!.textContent).toBe('Рождество Христово');
    expect(title().textContent!.trim()).toBe('Январь 2025');
    expect(r.queryByText('Сегодня')).toBeNull();
    expect(r.container.querySelector('.day.today')!.textContent!.trim()).toBe('7');
    const holiday = r.container.querySelector('.day.holiday.today')!;
    expect(holiday.getAttribute('title')).toBe('Рождество Христово');
    expect(r.container.querySelectorAll('.day').length).toBe(42);

    await fireEvent.click(r.getByLabelText('Вперёд'));
    expect(title().textContent!.trim()).toBe('Февраль 2025');
    expect(r.getByText('Сегодня')).toBeTruthy();
    await fireEvent.wheel(r.container.querySelector('.calendar')!, { deltaY: -10 });
    await fireEvent.wheel(r.container.querySelector('.calendar')!, { deltaY: -10 });
    expect(title().textContent!.trim()).toBe('Декабрь 2024');

    await fireEvent.click(title());
    expect(title().textContent!.trim()).toBe('2024');
    await fireEvent.click(r.getByLabelText('Вперёд'));
    expect(title().textContent!.trim()).toBe('2025');
    expect(r.getByText('Янв').classList.contains('current')).toBe(true);
    await fireEvent.click(r.getByText('Мар'));
    expect(title().textContent!.trim()).toBe('Март 2025');

    vi.setSystemTime(new Date(2025, 4, 9, 8, 0));
    fake.emit('popup:show', { kind: 'calendar', from: null });
    await flush();
    expect(title().textContent!.trim()).toBe('Май 2025');
    expect(r.container.querySelector('.line')!.textContent).toBe('День Победы');
  });
});
