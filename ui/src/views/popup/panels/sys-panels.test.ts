// The system, network and peripherals panels against a fake bridge.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import type { ConnectionsApp, ConnectionsReply, SysStats } from '../../../lib/contract';
import { resetFileIconCache } from '../../../lib/file-icons';
import { setTransport } from '../../../lib/shell/transport';
import { FakeTransport, flush } from '../../../test/fake-transport';
import { popupStatsStore } from '../stats.svelte';
import NetworkPanel from './NetworkPanel.svelte';
import BatteryChart from './BatteryChart.svelte';
import PeripheralsPanel from './PeripheralsPanel.svelte';
import SystemPanel from './SystemPanel.svelte';

const fake = new FakeTransport('popup');
const sent = (cmd: string) => fake.sent(cmd).map((r) => r.args);
const GIB = 1024 ** 3;
const XSS = '<img src=x onerror=alert(1)>';

const sample = (over: Partial<SysStats> = {}): SysStats => ({
  cpu: 7.26,
  mem_used: 9.5 * GIB,
  mem_total: 16 * GIB,
  disk_used: 0,
  disk_total: 0,
  uptime: 0,
  down: 1600,
  up: 1048576,
  ...over,
});

beforeAll(() => setTransport(fake));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  fake.requests.length = 0;
  fake.replies.clear();
  for (const cmd of ['hub_get', 'popup_close', 'launch', 'netlog_open']) fake.replies.set(cmd, () => null);
  fake.replies.set('file_icon', () => {
    throw 'no icon';
  });
  resetFileIconCache();
  popupStatsStore.history = [];
  popupStatsStore.top = null;
});

afterEach(() => vi.useRealTimers());

describe('the system panel', () => {
  it('processor: the latest value, no chart from one sample, the top list', async () => {
    popupStatsStore.history = [sample()];
    const { container } = render(SystemPanel, { from: null, tab: 'cpu', setTab: () => {} });
    await flush();
    expect(container.querySelector('.big')!.textContent).toBe('7,3%');
    expect(container.querySelector('polyline')).toBeNull();
    expect(container.querySelector('.waiting')!.textContent).toBe('Собираю данные…');
    popupStatsStore.history = [sample(), sample({ cpu: 12.6 })];
    popupStatsStore.top = {
      cpu: [
        { name: 'chrome', exe: '', count: 3, value: 20 },
        { name: XSS, exe: '', count: 1, value: 5 },
      ],
      mem: [],
    };
    await flush();
    expect(container.querySelector('.big')!.textContent).toBe('13%');
    expect(container.querySelectorAll('polyline').length).toBe(1);
    const names = [...container.querySelectorAll('.proc .name')].map((e) => e.textContent);
    expect(names).toEqual(['chrome×3', XSS]);
    expect(container.querySelector('.proc img')).toBeNull();
    const fills = [...container.querySelectorAll<HTMLElement>('.proc .fill')].map((e) => e.style.width);
    expect(fills).toEqual(['100%', '25%']);
  });

  it('memory: used, total and the meter; the tabs and the task manager', async () => {
    popupStatsStore.history = [sample({ mem_used: 10 * GIB, mem_total: 20 * GIB })];
    const setTab = vi.fn();
    const { container } = render(SystemPanel, { from: null, tab: 'memory', setTab });
    await flush();
    expect(container.querySelector('.big')!.textContent).toBe('10,0 ГБ');
    expect(container.querySelector('.under')!.textContent!.trim()).toBe('из 20,0 ГБ · 50%');
    const fill = container.querySelector('.meter .fill')!;
    expect([fill.classList.contains('warn'), fill.classList.contains('danger')]).toEqual([true, false]);
    await fireEvent.click(container.querySelector('[data-tab="cpu"]')!);
    expect(setTab).toHaveBeenCalledWith('cpu');
    await fireEvent.click(container.querySelector('.taskmgr')!);
    expect(sent('launch')).toEqual([{ program: 'taskmgr.exe', args: [] }]);
    expect(sent('popup_close').length).toBe(1);
  });

  it.each([
    [0.4, false, false],
    [0.41, true, false],
    [0.71, true, true],
  ])('memory at %s of the total: warn %s, danger %s', async (share, warn, danger) => {
    popupStatsStore.history = [sample({ mem_used: share * 16 * GIB })];
    const { container } = render(SystemPanel, { from: null, tab: 'memory', setTab: () => {} });
    await flush();
    const fill = container.querySelector('.meter .fill')!;
    expect([fill.classList.contains('warn'), fill.classList.contains('danger')]).toEqual([warn, danger]);
  });
});

const app = (name: string, count: number, vpn = 0, remotes = 4): ConnectionsApp => ({
  name,
  exe: `C:\\Apps\\${name}.exe`,
  pid: count * 100,
  count,
  vpn,
  remotes: Array.from({ length: remotes }, (_, i) => `10.0.0.${i}:443`),
});

describe('the network panel', () => {
  it('asks at once and every 3 s; a failure keeps the last reply; 8 programs; one row open', async () => {
    let reply: ConnectionsReply | Error = {
      apps: [app(XSS, 6), ...Array.from({ length: 9 }, (_, i) => app(`p${i}`, 1))],
      total: 15,
      vpn_ip: null,
    };
    fake.replies.set('net_connections', () => {
      if (reply instanceof Error) throw reply.message;
      return reply;
    });
    popupStatsStore.history = [sample(), sample({ down: 2048, up: 0 })];
    const { container } = render(NetworkPanel, { from: null, tab: 'cpu', setTab: () => {} });
    await flush();
    expect(sent('net_connections').length).toBe(1);
    expect(container.querySelector('.speed.down')!.textContent).toContain('2 КБ/с');
    expect(container.querySelector('.sum')!.textContent).toBe('за 2 с: ↓ 4 КБ · ↑ 1 МБ');
    expect(container.querySelector('.heading .count')!.textContent).toBe('15 у 10 программ');
    const rows = () => [...container.querySelectorAll<HTMLElement>('.app')];
    expect(rows().length).toBe(8);
    expect(rows()[0].querySelector('.name')!.textContent).toBe(XSS);
    expect(container.querySelector('.app img')).toBeNull();
    // No VPN address: no route tags.
    expect(container.querySelector('.tag')).toBeNull();

    await fireEvent.click(rows()[0]);
    expect(rows()[0].querySelector('.more')!.textContent).toBe('и ещё 2');
    await fireEvent.click(rows()[1]);
    expect(container.querySelectorAll('.remotes').length).toBe(1);
    expect(rows()[1].classList.contains('expanded')).toBe(true);

    reply = new Error('нет доступа');
    vi.advanceTimersByTime(3000);
    await flush();
    expect(sent('net_connections').length).toBe(2);
    expect(rows().length).toBe(8);
  });

  it('route tags with a VPN address; the VPN row only when installed; the log button', async () => {
    fake.replies.set('net_connections', () => ({
      apps: [app('a', 3, 3), app('b', 5, 2), app('c', 2, 0)],
      total: 10,
      vpn_ip: '10.8.1.2',
    }));
    const { container } = render(NetworkPanel, { from: null, tab: 'cpu', setTab: () => {} });
    await flush();
    expect([...container.querySelectorAll('.tag')].map((t) => t.textContent)).toEqual(['VPN', 'VPN 2/5', 'напрямую']);
    expect(container.querySelector('.vpn')).toBeNull();
    fake.emit('vpn', { on: false, installed: false, ip: null, uptime_secs: null, rx: 0, tx: 0 });
    await flush();
    expect(container.querySelector('.vpn')).toBeNull();
    fake.emit('vpn', { on: true, installed: true, ip: '10.8.1.2', uptime_secs: 3700, rx: 1572864, tx: 2048 });
    await flush();
    expect(container.querySelector('.vtitle')!.textContent).toBe('AmneziaVPN · подключен');
    expect(container.querySelector('.vline')!.textContent).toBe('10.8.1.2 · 1 ч 01 мин · ↓ 2 МБ ↑ 2 КБ');
    fake.emit('vpn', { on: false, installed: true, ip: null, uptime_secs: null, rx: 0, tx: 0 });
    await flush();
    expect(container.querySelector('.vline')!.textContent).toBe('трафик идёт напрямую');
    await fireEvent.click(container.querySelector('.vpn')!);
    expect(sent('launch')).toEqual([{ program: 'C:\\Program Files\\AmneziaVPN\\AmneziaVPN.exe', args: [] }]);
    await fireEvent.click(container.querySelector('.log')!);
    expect(sent('netlog_open').length).toBe(1);
    expect(sent('popup_close').length).toBe(2);
  });

  it('loading, then no connections', async () => {
    fake.replies.delete('net_connections');
    const { container } = render(NetworkPanel, { from: null, tab: 'cpu', setTab: () => {} });
    await flush();
    expect(container.querySelector('.none')!.textContent).toBe('Загрузка…');
    fake.sent('net_connections')[0].resolve({ apps: [], total: 0, vpn_ip: null });
    await flush();
    expect(container.querySelector('.none')!.textContent).toBe('Нет активных соединений');
  });
});

describe('the peripherals panel', () => {
  it('polls every 15 s; invalid files give "не подключено" and dashes', async () => {
    fake.replies.set('battery_files', () => ({ state: '{not json', history: null }));
    const { container } = render(PeripheralsPanel, { from: null, tab: 'cpu', setTab: () => {} });
    await flush();
    expect(sent('battery_files').length).toBe(1);
    expect([...container.querySelectorAll('.status')].map((e) => e.textContent)).toEqual([
      'не подключено',
      'не подключено',
    ]);
    expect([...container.querySelectorAll('.pct')].map((e) => e.textContent)).toEqual(['—', '—']);
    expect(container.querySelectorAll('.tv').length).toBe(8);
    expect([...container.querySelectorAll('.tv')].every((e) => e.textContent === '—')).toBe(true);
    vi.advanceTimersByTime(15_000);
    await flush();
    expect(sent('battery_files').length).toBe(2);
  });
});

describe('the battery chart', () => {
  it('a lone sample is a dot, a run of samples a line with its area; gaps split them', async () => {
    const end = Date.UTC(2026, 11, 17, 12);
    const at = (min: number, percent: number) => ({ at: end - min * 60_000, percent, charging: 0 });
    const { container } = render(BatteryChart, {
      samples: [at(300, 90), at(100, 80), at(90, 79), at(80, 78), at(8 * 60, 100)],
      end,
      color: 'red',
    });
    await flush();
    // The sample from 8 hours ago is outside the chart.
    expect(container.querySelectorAll('circle.dot').length).toBe(1);
    expect(container.querySelectorAll('polyline').length).toBe(1);
    expect(container.querySelectorAll('line.grid').length).toBe(3);
    expect(container.querySelector('.axis')!.textContent).toBe('−6 ч−3 чсейчас');
  });
});
