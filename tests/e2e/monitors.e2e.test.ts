// The machine monitors of the real program on this machine: the statistics it publishes
// every second and keeps as history, the top-processes watch, the VPN state from the
// stand-in's adapter and service fixture, the battery helper's files, and the bar's faces
// drawn from them.
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Frame } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, CHROMIUM, Program, Screen, waitUntil, WAIT_MS, type Reply } from './program-support';

const SETTINGS = {
  bar_mode: { '0,0': 'pinned', '1920,0': 'pinned' },
  bar_items: { left: ['home'], center: ['clock'], right: ['vpn', 'traffic', 'cpu', 'memory'] },
};

// The tunnel is up and its service's process has run for an hour and a bit.
const MACHINE = {
  adapters: [{ name: 'AmneziaVPN', luid: 9000, up: true, ipv4: ['10.8.1.2'], rx: 1572864, tx: 2048 }],
  services: [{ name: 'AmneziaWGTunnel$AmneziaVPN', pid: 9100 }],
  processes: [{ pid: 9100, started_secs_ago: 3700 }],
};

let program: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext;
let client: BridgeClient;
let bar0: Frame;
let local: string;

function ok(reply: Reply): unknown {
  if (!('ok' in reply)) throw new Error(`not ok: ${JSON.stringify(reply)}`);
  return (reply as { ok: unknown }).ok;
}

async function topic<T>(name: string): Promise<T> {
  return ok(await client.request('bar-1', 'hub_get', { topic: name })) as T;
}

beforeAll(async () => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'kve-'));
  mkdirSync(path.join(root, 'sim'), { recursive: true });
  writeFileSync(path.join(root, 'sim', 'machine.json'), JSON.stringify(MACHINE));
  local = path.join(root, 'local');
  mkdirSync(path.join(local, 'ruru-hid'), { recursive: true });
  writeFileSync(path.join(local, 'ruru-hid', 'state.json'), '\uFEFF{"mouse":{"level":80}}');
  program = await Program.start({ root, settings: SETTINGS, env: { LOCALAPPDATA: local } });
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext({ viewport: { width: 1600, height: 700 } });
  const screen = await Screen.open(context, program);
  bar0 = await screen.readyFrame('bar-0');
  // The requests borrow the second bar's page load; the first bar stays drawn.
  client = await BridgeClient.open(context, program);
  await client.connect('bar-1', await screen.viewPath('bar-1'));
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
});

describe('the machine monitors on the running program', () => {
  it('publishes this machine’s figures every second and keeps them as history', async () => {
    type Stats = Record<string, number | null>;
    const first = await topic<Stats>('sys-stats');
    expect(Object.keys(first).sort()).toEqual([
      'cpu',
      'disk_total',
      'disk_used',
      'down',
      'mem_total',
      'mem_used',
      'up',
      'uptime',
    ]);
    const memTotalKb = Number(/MemTotal:\s+(\d+)/.exec(readFileSync('/proc/meminfo', 'utf8'))![1]);
    expect(first.mem_total).toBe(memTotalKb * 1024);
    const bootSecs = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
    expect(Math.abs((first.uptime as number) - bootSecs)).toBeLessThan(5);
    expect(first.disk_total).toBeGreaterThan(0);

    const history = await waitUntil('three samples', async () => {
      const h = ok(await client.request('bar-1', 'sys_history')) as Stats[];
      return h.length >= 3 ? h : null;
    });
    expect(Object.keys(history[0])).toEqual([
      'cpu',
      'mem_used',
      'mem_total',
      'disk_used',
      'disk_total',
      'uptime',
      'down',
      'up',
    ]);
    const uptimes = history.map((s) => s.uptime as number);
    expect([...uptimes].sort((a, b) => a - b)).toEqual(uptimes);
  });

  it('lists the busiest processes only while watched', async () => {
    expect(await topic('top-processes')).toBeNull();
    ok(await client.request('bar-1', 'procs_watch'));
    type Top = { cpu: { name: string; count: number }[]; mem: { name: string }[]; threads: number };
    const top = await waitUntil('top-processes', async () => (await topic<Top | null>('top-processes')) ?? null, 5000);
    expect(top.threads).toBe(os.cpus().length);
    expect(top.cpu.length).toBeGreaterThan(0);
    expect(top.cpu.length).toBeLessThanOrEqual(6);
    expect(top.mem.length).toBeLessThanOrEqual(6);
  });

  it('shows the tunnel of the stand-in’s adapter and service', async () => {
    expect(await topic('vpn')).toMatchObject({ on: true, installed: true, ip: '10.8.1.2', rx: 1572864, tx: 2048 });
    const uptime = ((await topic('vpn')) as { uptime_secs: number }).uptime_secs;
    expect(uptime).toBeGreaterThanOrEqual(3699);
    expect(await topic('script:vpn')).toMatchObject({
      icon: '\u{F0565}',
      text: 'VPN',
      tooltip: expect.stringContaining('Получено: 1,5 МБ · Отправлено: 2 КБ'),
    });
  });

  it('hands over the battery helper’s files', async () => {
    expect(ok(await client.request('bar-1', 'battery_files'))).toEqual({
      state: '{"mouse":{"level":80}}',
      history: null,
    });
  });

  it('draws the bar’s faces from them', async () => {
    await bar0.locator('.item.cpu').waitFor({ timeout: WAIT_MS });
    const texts = await bar0.evaluate(() => {
      const t = (sel: string) => document.querySelector(sel)?.textContent?.trim() ?? null;
      return { cpu: t('.cpu .label'), memory: t('.memory .label'), vpn: t('.vpn .label') };
    });
    expect(texts.cpu).toMatch(/^\d+%$/);
    const stats = await topic<{ mem_used: number; mem_total: number }>('sys-stats');
    const pct = Number(texts.memory!.replace('%', ''));
    expect(Math.abs(pct - (stats.mem_used / stats.mem_total) * 100)).toBeLessThan(5);
    expect(texts.vpn).toBe('VPN');
  });
});
