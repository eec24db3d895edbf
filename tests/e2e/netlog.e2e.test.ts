// The network-log window of the real program on the stand-in desktop: DNS client events and
// TCP rows come from the stand-in's fixture files, the processes behind them are real
// (copies of sleep named like programs). The window is opened through the bridge and seen
// on the virtual screen; the view's own page is also loaded in a tab of its own whose clock
// the test drives, so polls, highlights and expiries run on fake time. Blocks go through the
// stand-in's consent prompt to the block script's stand-in (tests/netlog/fixtures), which
// leaves firewall rules in the stand-in registry and lines in the hosts file.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, CHROMIUM, Program, repo, Screen, waitUntil, WAIT_MS } from './program-support';

const CHANNEL_DIR = 'eventlog/Microsoft-Windows-DNS-Client%2FOperational';
const EVIL = '<img src=x onerror=window.__pwned=1>';
const VIEWPORT = { width: 1600, height: 900 };
const ADMIN_TOOL = process.env.KELVANE_STANDIN_ADMIN ?? path.join(repo, 'build/dev/tests/netlog/kelvane_standin_admin');
const RULES_KEY = 'SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules';
const EMPTY_BLOCKS = 'Ничего не заблокировано. Правый клик по домену или соединению — заблокировать.';

let program: Program;
let browser: Browser;
let screenCtx: BrowserContext;
let screen: Screen;
let bridge: BridgeClient;
let viewCtx: BrowserContext;
let tab: Page;
const helpers: ChildProcess[] = [];
const pids: Record<string, number> = {};

// ---- fixtures -------------------------------------------------------------------------

/** The answer of the next consent prompts: "accept", "decline", "fail <code>". */
function consent(answer: string): void {
  writeFileSync(path.join(program.sim, 'consent'), answer + '\n');
}

/** The arguments the block script got, over all its runs. */
function scriptRuns(): string[] {
  const file = path.join(program.root, 'plan', 'argv');
  return existsSync(file) ? readFileSync(file, 'utf8').trimEnd().split('\n') : [];
}

interface Ev {
  record_id: number;
  time_ms: number;
  pid: number;
  name: string;
  status?: number;
  results?: string;
}
let events: Ev[] = [];
let nextRecord = 1;

function writeChannel(enabled: boolean): void {
  const dir = path.join(program.sim, CHANNEL_DIR);
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'channel.json'), JSON.stringify({ enabled }));
}

function addEvents(...list: Omit<Ev, 'record_id' | 'time_ms'>[]): void {
  for (const e of list) events.push({ ...e, record_id: nextRecord++, time_ms: Date.now() });
  const dir = path.join(program.sim, CHANNEL_DIR);
  mkdirSync(dir, { recursive: true });
  const lines = events.map((e) =>
    JSON.stringify({
      record_id: e.record_id,
      event_id: 3008,
      time_ms: e.time_ms,
      pid: e.pid,
      data: { QueryName: e.name, QueryStatus: e.status ?? 0, QueryResults: e.results ?? '' },
    }),
  );
  writeFileSync(path.join(dir, 'events.jsonl'), lines.join('\n') + '\n');
}

// /proc/net/tcp writes each 32-bit word of an address as a host-order (little-endian) number.
function hexWord(bytes: number[]): string {
  return bytes
    .slice()
    .reverse()
    .map((b) => b.toString(16).padStart(2, '0'))
    .join('')
    .toUpperCase();
}
function v4(text: string): string {
  return hexWord(text.split('.').map(Number));
}
function v6(text: string): string {
  const [head, tail] = text.split('::');
  const h = head ? head.split(':') : [];
  const t = tail !== undefined && tail !== '' ? tail.split(':') : [];
  const groups = [...h, ...Array(8 - h.length - t.length).fill('0'), ...t].map((g) => parseInt(g, 16));
  const bytes = groups.flatMap((g) => [g >> 8, g & 0xff]);
  return [0, 4, 8, 12].map((i) => hexWord(bytes.slice(i, i + 4))).join('');
}
const hexPort = (p: number) => p.toString(16).padStart(4, '0').toUpperCase();

interface Conn {
  remote: string;
  port: number;
  pid: number;
  state?: number; // Linux state, 1 = established
}
let inode = 40000;

function writeConns(conns: Conn[]): void {
  const dir = path.join(program.sim, 'tcp-table');
  mkdirSync(dir, { recursive: true });
  const head = '  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n';
  const owners: string[] = [];
  const rows = { tcp: [] as string[], tcp6: [] as string[] };
  for (const c of conns) {
    const six = c.remote.includes(':');
    const local = six ? `${v6('2001:db8:ffff::10')}:${hexPort(50000)}` : `${v4('192.168.1.5')}:${hexPort(50000)}`;
    const remote = `${six ? v6(c.remote) : v4(c.remote)}:${hexPort(c.port)}`;
    const n = ++inode;
    const list = six ? rows.tcp6 : rows.tcp;
    list.push(
      `   ${list.length}: ${local} ${remote} ${(c.state ?? 1).toString(16).padStart(2, '0').toUpperCase()} 00000000:00000000 00:00000000 00000000  1000        0 ${n}`,
    );
    owners.push(`${n} ${c.pid}`);
  }
  writeFileSync(path.join(dir, 'tcp'), head + rows.tcp.map((r) => r + '\n').join(''));
  writeFileSync(path.join(dir, 'tcp6'), head + rows.tcp6.map((r) => r + '\n').join(''));
  writeFileSync(path.join(dir, 'owners'), owners.join('\n') + '\n');
}

// A running process whose image file has the given name.
function startHelper(name: string): number {
  const dir = path.join(program.root, 'bin');
  mkdirSync(dir, { recursive: true });
  const exe = path.join(dir, name);
  copyFileSync('/bin/sleep', exe);
  const child = spawn(exe, ['600'], { stdio: 'ignore' });
  helpers.push(child);
  return child.pid!;
}

// ---- the page and its wire ------------------------------------------------------------

interface Sent {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}
const sent: Sent[] = [];
const answered = new Set<number>();

const reads = () => sent.filter((s) => s.cmd === 'netlog_read');

/** Runs the tab's clock on by `ms` (or jumps, firing a due timer once); when a poll comes
 *  due, waits until its answer is in. */
async function advance(ms: number, jump = false): Promise<void> {
  const before = reads().length;
  if (jump) await tab.clock.fastForward(ms);
  else await tab.clock.runFor(ms);
  // Give the page a moment to send a request its timer started.
  await new Promise((r) => setTimeout(r, 150));
  const after = reads();
  if (after.length > before) {
    const last = after[after.length - 1].id;
    await waitUntil('the poll answer', () => answered.has(last));
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** One poll step, with its answer applied. */
async function poll(): Promise<void> {
  const before = reads().length;
  await tab.clock.runFor(1500);
  await waitUntil('the poll', () => reads().length > before);
  expect(reads().length).toBe(before + 1);
  const last = reads()[before].id;
  await waitUntil('the poll answer', () => answered.has(last));
  await new Promise((r) => setTimeout(r, 100));
}

const rowsOf = (p: Page) =>
  p.evaluate(() =>
    [...document.querySelectorAll('.body .row')].map((r) => ({
      key: r.getAttribute('data-key'),
      text: (r.textContent ?? '').replace(/\s+/g, ' ').trim(),
      fresh: r.classList.contains('fresh'),
      gone: r.classList.contains('gone'),
    })),
  );
const rowKeys = async (p: Page) => (await rowsOf(p)).map((r) => r.key);
const footer = (p: Page) => p.locator('.footer').innerText();
const tabTexts = (p: Page) => p.locator('.tab').allInnerTexts();

async function openTab(time?: number): Promise<void> {
  await tab?.close();
  tab = await viewCtx.newPage();
  tab.on('websocket', (ws) => {
    ws.on('framesent', (f) => {
      if (typeof f.payload !== 'string') return;
      const m = JSON.parse(f.payload) as Partial<Sent>;
      if (typeof m.id === 'number' && typeof m.cmd === 'string')
        sent.push({ id: m.id, cmd: m.cmd, args: (m.args ?? {}) as never });
    });
    ws.on('framereceived', (f) => {
      if (typeof f.payload !== 'string') return;
      const m = JSON.parse(f.payload) as { id?: number };
      if (typeof m.id === 'number') answered.add(m.id);
    });
  });
  await tab.clock.install({ time: time ?? Date.now() });
  await tab.clock.pauseAt((time ?? Date.now()) + 10);
  sent.length = 0;
  answered.clear();
  await tab.goto(program.origin + (await screen.viewPath('netlog')));
  await tab.locator('.panel').waitFor({ timeout: WAIT_MS });
  // The first answers are in once the view shows its window.
  await waitUntil('the first read', () => reads().length === 1 && answered.has(reads()[0].id));
  await waitUntil('the block list', () => sent.some((s) => s.cmd === 'netlog_blocked'));
  await new Promise((r) => setTimeout(r, 100));
}

async function netlogOpen(): Promise<unknown> {
  return bridge.request('popup', 'netlog_open');
}

// ---- set-up ---------------------------------------------------------------------------

beforeAll(async () => {
  if (!existsSync(ADMIN_TOOL)) throw new Error(`not built: ${ADMIN_TOOL} (set KELVANE_STANDIN_ADMIN)`);
  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  for (const d of ['tmp', 'plan', 'Windows/System32', 'profile/.config/ruru/scripts'])
    mkdirSync(path.join(root, d), { recursive: true });
  copyFileSync(
    path.join(repo, 'tests/netlog/fixtures/net-block.sh'),
    path.join(root, 'profile/.config/ruru/scripts/net-block.ps1'),
  );
  program = await Program.start({
    root,
    env: {
      USERPROFILE: path.join(root, 'profile'),
      SystemRoot: path.join(root, 'Windows'),
      TMPDIR: path.join(root, 'tmp'),
      KELVANE_STANDIN_ADMIN: ADMIN_TOOL,
      KELVANE_TEST_NETBLOCK: path.join(root, 'plan'),
    },
  });
  pids.telegram = startHelper('Telegram.exe');
  pids.firefox = startHelper('firefox.exe');
  pids.evil = startHelper(`${EVIL}.exe`);
  writeChannel(true);
  addEvents(
    { pid: pids.firefox, name: 'Example.COM.', results: '93.184.216.34;::ffff:93.184.216.35;' },
    { pid: pids.telegram, name: 'api.telegram.org', results: '149.154.167.220' },
    { pid: pids.firefox, name: 'nowhere.invalid', status: 9003 },
    { pid: pids.evil, name: EVIL, results: '203.0.113.66' },
  );
  writeConns([
    { remote: '149.154.167.220', port: 443, pid: pids.telegram },
    { remote: '149.154.167.220', port: 443, pid: pids.telegram },
    { remote: '93.184.216.34', port: 443, pid: pids.firefox },
    { remote: '192.168.1.20', port: 8080, pid: pids.firefox },
    { remote: '2001:db8::1', port: 443, pid: pids.evil },
    { remote: '203.0.113.9', port: 80, pid: pids.firefox, state: 10 }, // listening: not shown
  ]);

  browser = await chromium.launch(CHROMIUM);
  screenCtx = await browser.newContext({ viewport: VIEWPORT });
  screen = await Screen.open(screenCtx, program);
  bridge = await BridgeClient.open(screenCtx, program);
  await bridge.connect('popup', await screen.viewPath('popup'));
  expect(await netlogOpen()).toEqual({ ok: null });
  await screen.box('netlog').waitFor({ timeout: WAIT_MS });

  viewCtx = await browser.newContext({ viewport: { width: 980, height: 640 } });
  await viewCtx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.origin });
  await openTab();
}, 180_000);

afterAll(async () => {
  for (const h of helpers) h.kill('SIGKILL');
  await browser?.close();
  await program?.stop();
});

// ---- tests ----------------------------------------------------------------------------

describe('the network-log window', () => {
  it('opens once at its size and is shown by its view; a second open brings the same window back', async () => {
    const box = screen.box('netlog');
    await expect.poll(() => box.evaluate((el) => !el.classList.contains('hidden')), { timeout: WAIT_MS }).toBe(true);
    // The frame is laid out at the window's logical size (the screen scales the whole desktop).
    const size = await box.locator('iframe').evaluate((el) => [el.style.width, el.style.height]);
    expect(size).toEqual(['980px', '640px']);

    await tab.getByTitle('Свернуть').click();
    await expect.poll(() => box.evaluate((el) => el.classList.contains('hidden')), { timeout: WAIT_MS }).toBe(true);
    expect(await netlogOpen()).toEqual({ ok: null });
    await expect.poll(() => box.evaluate((el) => !el.classList.contains('hidden')), { timeout: WAIT_MS }).toBe(true);
    expect((await screen.labels()).filter((l) => l === 'netlog')).toHaveLength(1);
  });
});

describe('the Netlog view on fixtures', () => {
  it('lists domains and connections with counts, addresses in brackets and routes', async () => {
    expect(await tabTexts(tab)).toEqual(['Домены 4', 'Соединения 4', 'Заблокировано 0']);
    const domains = await rowsOf(tab);
    expect(domains.map((r) => r.key).sort()).toEqual(
      ['api.telegram.org', EVIL, 'example.com', 'nowhere.invalid'].sort(),
    );
    expect(domains.some((r) => r.fresh)).toBe(false); // the first answer marks nothing
    const example = domains.find((r) => r.key === 'example.com')!;
    expect(example.text).toContain('93.184.216.34+1');
    expect(example.text).toContain('firefox');
    expect(domains.find((r) => r.key === 'nowhere.invalid')!.text).toContain('не разрешился');
    expect(await tab.locator('.row[data-key="example.com"] .ips span').first().getAttribute('title')).toBe(
      '93.184.216.34\n93.184.216.35',
    );
    expect(await footer(tab)).toBe('DNS-запросы за 5 мин · новые подсвечиваются · правый клик — заблокировать');

    await tab.locator('[data-tab="conns"]').click();
    const conns = await rowsOf(tab);
    const byKey = Object.fromEntries(conns.map((r) => [r.key, r.text]));
    expect(byKey[`${pids.telegram}|149.154.167.220|443`]).toMatch(
      /Telegram.*api\.telegram\.org.*149\.154\.167\.220:443.*напрямую.*2/,
    );
    expect(byKey[`${pids.firefox}|192.168.1.20|8080`]).toMatch(/firefox.*—.*192\.168\.1\.20:8080.*локальная сеть/);
    expect(byKey[`${pids.evil}|2001:db8::1|443`]).toContain('[2001:db8::1]:443');
    expect(conns).toHaveLength(4);
    expect(await footer(tab)).toBe('4 соединений · через VPN 0 · правый клик — заблокировать');
    mkdirSync(path.join(repo, 'test-results'), { recursive: true });
    await tab.screenshot({ path: path.join(repo, 'test-results', 'netlog-page.png') });
    await tab.locator('[data-tab="domains"]').click();
  });

  it('shows outside names as text only and runs nothing they carry', async () => {
    const evilRow = tab.locator(`.row[data-key="${EVIL.replace(/"/g, '\\"')}"]`);
    await expect.poll(() => evilRow.locator('.domain').innerText()).toBe(EVIL);
    expect(await tab.locator('.body img[src="x"]').count()).toBe(0);
    await tab.locator('[data-tab="conns"]').click();
    await expect.poll(() => tab.locator('.body .row .name', { hasText: EVIL }).count()).toBe(1);
    await expect.poll(() => tab.locator('.body img[src="x"]').count()).toBe(0);
    expect(await tab.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await tab.locator('[data-tab="domains"]').click();
  });

  it('marks a new row until the first poll at least 5 s after it appeared', async () => {
    addEvents({ pid: pids.telegram, name: 'fresh.example', results: '198.51.100.1' });
    await poll();
    const fresh = async () => (await rowsOf(tab)).filter((r) => r.fresh).map((r) => r.key);
    expect(await fresh()).toEqual(['fresh.example']);
    await poll(); // +1.5 s
    await poll(); // +3 s
    await poll(); // +4.5 s
    expect(await fresh()).toEqual(['fresh.example']);
    await poll(); // +6 s
    expect(await fresh()).toEqual([]);
  });

  it('keeps a closed connection 120 s as "закрыто" after the live ones, and marks it again when it comes back', async () => {
    await tab.locator('[data-tab="conns"]').click();
    const all = [
      { remote: '149.154.167.220', port: 443, pid: pids.telegram },
      { remote: '93.184.216.34', port: 443, pid: pids.firefox },
      { remote: '192.168.1.20', port: 8080, pid: pids.firefox },
      { remote: '2001:db8::1', port: 443, pid: pids.evil },
    ];
    const key = `${pids.telegram}|149.154.167.220|443`;
    writeConns(all.slice(1));
    await poll();
    let rows = await rowsOf(tab);
    expect(rows.at(-1)).toMatchObject({ key, gone: true });
    expect(rows.at(-1)!.text).toContain('закрыто');
    expect(await tabTexts(tab)).toContain('Соединения 3');

    await advance(117_000, true); // the poll due at gone + 1.5 s comes at gone + 117 s
    await poll(); // gone + 118.5 s
    expect((await rowsOf(tab)).at(-1)).toMatchObject({ key, gone: true });
    await poll(); // the poll at gone + 120 s drops it
    expect(await rowKeys(tab)).not.toContain(key);

    writeConns(all);
    await poll();
    rows = await rowsOf(tab);
    expect(rows.find((r) => r.key === key)).toMatchObject({ fresh: true, gone: false });

    // Gone and back within the 120 s: marked as new again.
    const lan = `${pids.firefox}|192.168.1.20|8080`;
    writeConns(all.filter((c) => c.remote !== '192.168.1.20'));
    await poll();
    await advance(6000);
    expect((await rowsOf(tab)).find((r) => r.key === lan)).toMatchObject({ gone: true, fresh: false });
    writeConns(all);
    await poll();
    expect((await rowsOf(tab)).find((r) => r.key === lan)).toMatchObject({ gone: false, fresh: true });
    await tab.locator('[data-tab="domains"]').click();
  });

  it('resets only the domain rows when the minutes change', async () => {
    await tab.locator('[data-tab="domains"]').click();
    await advance(6000);
    addEvents({ pid: pids.firefox, name: 'another.example', results: '198.51.100.2' });
    writeConns([
      { remote: '149.154.167.220', port: 443, pid: pids.telegram },
      { remote: '93.184.216.34', port: 443, pid: pids.firefox },
      { remote: '192.168.1.20', port: 8080, pid: pids.firefox },
      { remote: '2001:db8::1', port: 443, pid: pids.evil },
      { remote: '198.51.100.2', port: 443, pid: pids.firefox },
    ]);
    await poll();
    expect((await rowsOf(tab)).filter((r) => r.fresh).map((r) => r.key)).toEqual(['another.example']);

    const before = reads().length;
    await tab.locator('[data-minutes="15"]').click();
    await waitUntil(
      'the read with 15 minutes',
      () => reads().length === before + 1 && answered.has(reads().at(-1)!.id),
    );
    expect(reads().at(-1)!.args).toEqual({ minutes: 15 });
    await expect.poll(async () => (await rowsOf(tab)).length).toBeGreaterThan(0);
    const domains = await rowsOf(tab);
    expect(domains.filter((r) => r.fresh || r.gone)).toEqual([]);
    expect(await footer(tab)).toContain('DNS-запросы за 15 мин');

    await tab.locator('[data-tab="conns"]').click();
    expect((await rowsOf(tab)).filter((r) => r.fresh).map((r) => r.key)).toEqual([`${pids.firefox}|198.51.100.2|443`]);
    await tab.locator('[data-tab="domains"]').click();
    await tab.locator('[data-minutes="5"]').click();
  });

  it('makes no read while paused or while the page is hidden, and shows when it last read', async () => {
    await poll();
    await tab.getByTitle('Пауза / продолжить').click();
    const n = reads().length;
    await advance(6000);
    expect(reads().length).toBe(n);
    const status = await tab.locator('.status').innerText();
    expect(status).toMatch(/^пауза · обновлено \d\d:\d\d:\d\d$/);
    expect(await tab.locator('.pause').innerText()).toContain('Продолжить');
    await tab.getByTitle('Пауза / продолжить').click();
    await poll();

    await tab.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
    const m = reads().length;
    await advance(6000);
    expect(reads().length).toBe(m);
    await tab.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => false }));
    await poll();
  });

  it('opens the block menu inside the window, copies a name, and reports a failed block', async () => {
    await tab.locator('[data-tab="domains"]').click();
    const row = tab.locator('.row[data-key="example.com"]');
    await row.click({ button: 'right', position: { x: 5, y: 5 } });
    const menu = tab.locator('.menu');
    await menu.waitFor();
    expect(await menu.locator('.kind').allInnerTexts()).toEqual(['ДОМЕН', 'ПРОГРАММА']);
    await tab.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });

    // At the bottom right corner: moved to keep 8 px from both edges.
    await tab.evaluate(() =>
      document
        .querySelector('.row[data-key="example.com"]')!
        .dispatchEvent(
          new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 975, clientY: 635, button: 2 }),
        ),
    );
    await menu.waitFor();
    await expect
      .poll(() =>
        menu.evaluate((el) => {
          const b = el.getBoundingClientRect();
          return [b.right, b.bottom, b.width];
        }),
      )
      .toEqual([972, 632, 380]);

    // Copy takes the program's name, not its path.
    await menu.locator('[data-kind="process"] .copy').click();
    await expect.poll(() => menu.locator('[data-kind="process"] .copy').innerText()).toBe('✓');
    await tab.clock.runFor(600);
    await menu.waitFor({ state: 'detached' });
    expect(await tab.evaluate(() => navigator.clipboard.readText())).toBe('firefox');

    // A click elsewhere closes it; a click inside does not.
    await row.click({ button: 'right', position: { x: 5, y: 5 } });
    await menu.locator('.label').first().click();
    expect(await menu.count()).toBe(1);
    await tab.locator('.footer').click();
    await menu.waitFor({ state: 'detached' });

    // A declined consent prompt: its error is the footer's message for 7 s, and the script
    // never ran.
    consent('decline');
    await row.click({ button: 'right', position: { x: 5, y: 5 } });
    await menu.locator('[data-kind="process"] [data-duration="never"]').click();
    await waitUntil('netlog_block', () => sent.find((s) => s.cmd === 'netlog_block'));
    const block = sent.find((s) => s.cmd === 'netlog_block')!;
    expect(block.args).toEqual({
      kind: 'process',
      target: path.join(program.root, 'bin', 'firefox.exe'),
      until: 'never',
    });
    await expect.poll(() => footer(tab)).toBe('✗ firefox: отменено');
    await tab.clock.runFor(6900);
    expect(await footer(tab)).toBe('✗ firefox: отменено');
    await tab.clock.runFor(100);
    await expect.poll(() => footer(tab)).toContain('DNS-запросы за 5 мин');
    expect(scriptRuns()).toEqual([]);
  });

  it('sends "until the end of the day" chosen at 23:59:30 as the coming midnight', async () => {
    const t = new Date();
    const late = new Date(t.getFullYear(), t.getMonth(), t.getDate(), 23, 59, 30).getTime();
    await openTab(late - 5000);
    await tab.clock.pauseAt(late);
    sent.length = 0;
    await tab.locator('.row[data-key="example.com"]').click({ button: 'right', position: { x: 5, y: 5 } });
    await tab.locator('.menu [data-kind="domain"] [data-duration="day"]').click();
    await waitUntil('netlog_block', () => sent.find((s) => s.cmd === 'netlog_block'));
    const next = new Date(t.getFullYear(), t.getMonth(), t.getDate() + 1);
    const p = (n: number) => String(n).padStart(2, '0');
    expect(sent.find((s) => s.cmd === 'netlog_block')!.args).toEqual({
      kind: 'domain',
      target: 'example.com',
      until: `${next.getFullYear()}-${p(next.getMonth() + 1)}-${p(next.getDate())}T00:00:00`,
    });
    await expect.poll(() => footer(tab)).toBe('✗ example.com: отменено');
    consent('accept');
  });

  it('shows the banner while the DNS log is off; a declined enable keeps it, an allowed one clears it', async () => {
    await advance(7000); // the message of the block before has gone
    writeChannel(false);
    await poll();
    const banner = tab.locator('.banner');
    await banner.waitFor();
    expect(await banner.innerText()).toBe(
      'Журнал DNS Windows выключен, поэтому домены не видны. Включить (нужны права администратора)',
    );
    await tab.locator('[data-tab="blocked"]').click();
    await expect.poll(() => banner.count()).toBe(0);
    await expect.poll(() => footer(tab)).toBe('Блокировки снимаются автоматически по сроку');
    await expect
      .poll(() => tab.locator('.empty').innerText())
      .toBe('Ничего не заблокировано. Правый клик по домену или соединению — заблокировать.');
    await tab.locator('[data-tab="domains"]').click();

    // Declined first: the banner stays.
    consent('decline');
    sent.length = 0;
    await banner.locator('button').click();
    await expect.poll(() => footer(tab)).toBe('✗ журнал DNS: отменено');
    expect(sent.map((s) => s.cmd)).toContain('netlog_enable_dns');
    expect(await banner.count()).toBe(1);

    // Allowed: the stand-in's wevtutil turns the channel on and the read right after sees it.
    consent('accept');
    await advance(7000);
    sent.length = 0;
    await banner.locator('button').click();
    await expect.poll(() => banner.count()).toBe(0);
    expect(sent.map((s) => s.cmd).slice(0, 2)).toEqual(['netlog_enable_dns', 'netlog_read']);
    const channel = JSON.parse(readFileSync(path.join(program.sim, CHANNEL_DIR, 'channel.json'), 'utf8')) as {
      enabled: boolean;
    };
    expect(channel.enabled).toBe(true);
    const calls = program.calls().filter((c) => c.name === 'ShellExecuteExW');
    expect(calls.at(-1)!.args.slice(1, 4)).toEqual([
      'runas',
      path.join(program.root, 'Windows/System32/wevtutil.exe'),
      'sl Microsoft-Windows-DNS-Client/Operational /e:true /ms:20971520',
    ]);
  });

  it('focuses the filter with Ctrl+F, and Escape goes menu, filter, then the window', async () => {
    await tab
      .locator('.body')
      .click({ position: { x: 400, y: 300 } })
      .catch(() => {});
    await tab.keyboard.press('Control+F');
    await expect
      .poll(() => tab.evaluate(() => document.activeElement?.getAttribute('placeholder')))
      .toBe('Фильтр (Ctrl+F)');
    await tab.keyboard.type('api.telegram');
    expect(await tab.locator('input').inputValue()).toBe('api.telegram');
    await expect.poll(() => rowKeys(tab)).toEqual(['api.telegram.org']);
    expect(await tabTexts(tab)).toContain('Домены 6'); // counts are not filtered
    await tab.locator('.body').click({ position: { x: 400, y: 200 } });
    await tab.keyboard.press('Control+f');
    await expect
      .poll(() =>
        tab.evaluate(() => {
          const i = document.activeElement as HTMLInputElement;
          return [i.selectionStart, i.selectionEnd];
        }),
      )
      .toEqual([0, 'api.telegram'.length]);

    await tab.locator('.row[data-key="api.telegram.org"]').click({ button: 'right', position: { x: 5, y: 5 } });
    await tab.locator('.menu').waitFor();
    await tab.keyboard.press('Escape');
    await expect.poll(() => tab.locator('.menu').count()).toBe(0);
    await expect.poll(() => tab.locator('input').inputValue()).toBe('api.telegram');
    await tab.keyboard.press('Escape');
    await expect.poll(() => tab.locator('input').inputValue()).toBe('');
    expect(await screen.labels()).toContain('netlog');
    await tab.keyboard.press('Escape');
    await waitUntil('the window closed', async () => !(await screen.labels()).includes('netlog'));
  });

  it('starts again with 5 minutes on the Domains tab and nothing marked after a close and open', async () => {
    await waitUntil('the window closed', async () => !(await screen.labels()).includes('netlog'));
    expect(await netlogOpen()).toEqual({ ok: null });
    const frame = await screen.readyFrame('netlog');
    await frame.locator('.row').first().waitFor({ timeout: WAIT_MS });
    const box = screen.box('netlog');
    await expect.poll(() => box.evaluate((el) => !el.classList.contains('hidden')), { timeout: WAIT_MS }).toBe(true);
    expect(await frame.locator('.tab[aria-selected="true"]').getAttribute('data-tab')).toBe('domains');
    expect(await frame.locator('.min[aria-pressed="true"]').getAttribute('data-minutes')).toBe('5');
    expect(await frame.locator('.row.fresh').count()).toBe(0);
    mkdirSync(path.join(repo, 'test-results'), { recursive: true });
    await screen.page.screenshot({ path: path.join(repo, 'test-results', 'netlog-virtual-screen.png') });
  });
});

// The window opened again above is the screen's own view now (the tab borrowed the first one's
// page load): blocks are made in its frame on the virtual screen, on real time.
describe('blocks on the virtual screen', () => {
  it('blocks a domain for good on the virtual screen, lists it on the Blocked tab and lifts it', async () => {
    const frame = await screen.readyFrame('netlog');
    const foot = () => frame.locator('.footer').innerText();
    await frame.locator('[data-tab="domains"]').click();
    await frame.locator('.row[data-key="example.com"]').click({ button: 'right', position: { x: 5, y: 5 } });
    await frame.locator('.menu [data-kind="domain"] [data-duration="never"]').click();
    await expect.poll(foot, { timeout: WAIT_MS }).toBe('✓ заблокировано: example.com');
    expect(scriptRuns()).toEqual([
      '[-Action]',
      '[block]',
      '[-Kind]',
      '[domain]',
      '[-Target]',
      '[example.com]',
      '[-Until]',
      '[never]',
    ]);

    await frame.locator('[data-tab="blocked"]').click();
    const row = frame.locator('.body .row', { hasText: 'example.com' });
    await expect.poll(() => row.count(), { timeout: WAIT_MS }).toBe(1);
    const cells = (await row.locator(':scope > *').allInnerTexts()).map((t) => t.trim());
    expect(cells.slice(0, 4)).toEqual(['домен', 'example.com', 'навсегда', 'hosts + Firewall']);
    expect(await frame.locator('.tab[data-tab="blocked"]').innerText()).toMatch(/Заблокировано\s*1/);
    await screen.box('netlog').screenshot({ path: path.join(tmpdir(), 'netlog-blocked.png') });

    await row.getByText('Разблокировать').click();
    await expect.poll(foot, { timeout: WAIT_MS }).toBe('✓ разблокировано: example.com');
    await expect.poll(() => frame.locator('.empty').innerText()).toBe(EMPTY_BLOCKS);
    expect(scriptRuns().slice(8)).toEqual([
      '[-Action]',
      '[unblock]',
      '[-Kind]',
      '[domain]',
      '[-Target]',
      '[example.com]',
    ]);
    await frame.locator('[data-tab="domains"]').click();
  });

  it('shows a rule whose target carries markup as text', async () => {
    execFileSync(
      ADMIN_TOOL,
      ['reg-set', 'HKLM', RULES_KEY, 'evil', `v2.30|Action=Block|Name=RURU-block ip: ${EVIL}|EmbedCtxt=RURU-block|`],
      { env: { ...process.env, KELVANE_SIM_ROOT: program.sim } },
    );
    const frame = await screen.readyFrame('netlog');
    await frame.locator('[data-tab="blocked"]').click();
    const target = frame.locator('.body .row', { hasText: EVIL });
    await expect.poll(() => target.count(), { timeout: WAIT_MS }).toBe(1);
    expect(await target.innerText()).toContain('IP');
    expect(await frame.locator('.body img[src="x"]').count()).toBe(0);
    expect(await frame.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await screen.box('netlog').screenshot({ path: path.join(tmpdir(), 'netlog-markup-rule.png') });
    execFileSync(ADMIN_TOOL, ['reg-delete', 'HKLM', RULES_KEY, 'evil'], {
      env: { ...process.env, KELVANE_SIM_ROOT: program.sim },
    });
    await frame.locator('[data-tab="domains"]').click();
  });
});
