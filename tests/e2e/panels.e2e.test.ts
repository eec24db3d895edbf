// The usage, system, network and peripherals faces and panels of the running program,
// clicked on the virtual screen: statistics from this machine, the VPN from the stand-in's
// machine.json, connections from its TCP table fixture, the battery tool's real files under
// LOCALAPPDATA, and the Codex, OpenCode and peripherals topics both through the test-topics
// switch and through the files their readers take them from (a Codex session file, an
// OpenCode database made with sqlite3), so the panels read the same with or without those
// readers. Claude has no sign-in here.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Frame } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, CHROMIUM, Program, repo, Screen, waitUntil, WAIT_MS, type Reply } from './program-support';

const VIEWPORT = { width: 1600, height: 900 };
const XSS = '<img src=x onerror=alert(1)>';
const MIN = 60_000;
const NOW = Date.now();

const SETTINGS = {
  bar_mode: { '0,0': 'pinned', '1920,0': 'pinned' },
  bar_items: {
    left: ['home', 'peripherals'],
    center: ['clock'],
    right: ['claude', 'codex', 'opencode', 'traffic', 'cpu', 'memory'],
  },
};

const MACHINE = {
  adapters: [{ name: 'AmneziaVPN', luid: 9000, up: true, ipv4: ['10.8.1.2'], rx: 1572864, tx: 2048 }],
  services: [{ name: 'AmneziaWGTunnel$AmneziaVPN', pid: 9100 }],
  processes: [{ pid: 9100, started_secs_ago: 3700 }],
};

// ---- Codex: the payload its reader makes of one rate-limit line ------------------------
const secs = (ms: number) => Math.floor(ms / 1000);
const codexSession = { at: secs(NOW + 61 * MIN), pct: 72 };
const codexWeek = { at: secs(NOW + 3 * 1440 * MIN), pct: 30 };
const codexUpdated = Math.floor((NOW - 2 * MIN) / 1000) * 1000;
const CODEX = {
  session: { pct: 72, resets: codexSession.at * 1000, window: 300 },
  week: { pct: 30, resets: codexWeek.at * 1000, window: 10080 },
  model: null,
  updated: codexUpdated,
  error: null,
  next: 0,
  paused: false,
  plan: XSS,
  reset: false,
};
const codexLine = {
  timestamp: new Date(codexUpdated).toISOString(),
  type: 'event_msg',
  payload: {
    type: 'token_count',
    rate_limits: {
      primary: { used_percent: 72, window_minutes: 300, resets_at: codexSession.at },
      secondary: { used_percent: 30, window_minutes: 10080, resets_at: codexWeek.at },
      plan_type: XSS,
    },
  },
};

// ---- OpenCode: two answers, and the totals its reader makes of them ----------------------
const answers = [
  {
    at: NOW - 2 * MIN,
    provider: 'openai',
    model: 'gpt-5',
    input: 10000,
    output: 2000,
    reasoning: 0,
    cache: 0,
    cost: 0.5,
  },
  {
    at: NOW - MIN,
    provider: 'anthropic',
    model: XSS,
    input: 1000000,
    output: 200000,
    reasoning: 34567,
    cache: 5000,
    cost: 1.25,
  },
];
const totals = { answers: 2, input: 1010000, output: 236567, cache: 5000, cost: 1.75 };
const OPENCODE = {
  today: totals,
  week: totals,
  month: totals,
  models: [
    { provider: 'anthropic', model: XSS, answers: 1, input: 1000000, output: 234567, cache: 5000, cost: 1.25 },
    { provider: 'openai', model: 'gpt-5', answers: 1, input: 10000, output: 2000, cache: 0, cost: 0.5 },
  ],
  last_at: NOW - MIN,
  last_model: XSS,
  error: null,
  paused: false,
};

const TOPICS = {
  codex: CODEX,
  opencode: OPENCODE,
  'script:peripherals': { text: 'Мышь 74%', tooltip: 'Батареи' },
};

// ---- the battery tool's files ------------------------------------------------------------
// Its times carry seven fraction digits.
const toolTime = (ms: number) => new Date(ms).toISOString().replace(/\.(\d{3})Z$/, '.$11234Z');
const STATE = {
  mouse: { percent: 74, charging: 0, online: 1, present: true, updated: toolTime(NOW - 30_000) },
  headset: { percent: 70, charging: 1, online: 0, present: true, updated: toolTime(NOW - 30_000) },
};
const HISTORY = [
  'time,device,percent,charging',
  // Every 10 minutes from 80% an hour ago to 74% now.
  ...Array.from({ length: 7 }, (_, i) => `${toolTime(NOW - (60 - i * 10) * MIN)},mouse,${80 - i},0`),
  `${toolTime(NOW - 30 * MIN)},headset,50,0`,
  `${toolTime(NOW - 20 * MIN)},headset,60,1`,
  `${toolTime(NOW - 10 * MIN)},headset,70,1`,
  // Lines to skip: too short, another device, a time or a percent that cannot be read.
  `${toolTime(NOW - 5 * MIN)},mouse,10`,
  `${toolTime(NOW - 5 * MIN)},keyboard,10,0`,
  `вчера,mouse,10,0`,
  `${toolTime(NOW - 5 * MIN)},mouse,много,0`,
  'garbage',
];

let program: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext;
let screen: Screen;
let bar0: Frame;
let client: BridgeClient;
const helpers: ChildProcess[] = [];
const sentCommands: string[] = [];

// /proc/net/tcp writes each 32-bit word of an address as a host-order number.
const v4 = (ip: string) =>
  ip
    .split('.')
    .map(Number)
    .reverse()
    .map((b) => b.toString(16).padStart(2, '0'))
    .join('')
    .toUpperCase();
const hexPort = (p: number) => p.toString(16).padStart(4, '0').toUpperCase();

function writeConnections(sim: string, conns: { local: string; remote: string; pid: number }[]): void {
  const dir = path.join(sim, 'tcp-table');
  mkdirSync(dir, { recursive: true });
  const head = '  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n';
  const rows = conns.map(
    (c, i) =>
      `   ${i}: ${v4(c.local)}:${hexPort(50000 + i)} ${v4(c.remote)}:${hexPort(443)} 01 00000000:00000000 00:00000000 00000000  1000        0 ${70000 + i}`,
  );
  writeFileSync(path.join(dir, 'tcp'), head + rows.map((r) => r + '\n').join(''));
  writeFileSync(path.join(dir, 'tcp6'), head);
  writeFileSync(path.join(dir, 'owners'), conns.map((c, i) => `${70000 + i} ${c.pid}`).join('\n') + '\n');
}

// A running process whose image file has the given name.
function startHelper(root: string, name: string): number {
  const dir = path.join(root, 'bin');
  mkdirSync(dir, { recursive: true });
  const exe = path.join(dir, name);
  copyFileSync('/bin/sleep', exe);
  const child = spawn(exe, ['600'], { stdio: 'ignore' });
  helpers.push(child);
  return child.pid!;
}

function sqlQuote(s: string): string {
  return `'${s.replace(/'/g, "''")}'`;
}

function writeOpencodeDb(dir: string): void {
  mkdirSync(dir, { recursive: true });
  const rows = answers.map((a, i) => {
    const data = {
      role: 'assistant',
      providerID: a.provider,
      modelID: a.model,
      tokens: { input: a.input, output: a.output, reasoning: a.reasoning, cache: { read: a.cache, write: 0 } },
      cost: a.cost,
    };
    return `INSERT INTO message VALUES ('m${i}', 's1', ${a.at}, ${sqlQuote(JSON.stringify(data))});`;
  });
  const user = `INSERT INTO message VALUES ('u1', 's1', ${NOW}, ${sqlQuote(JSON.stringify({ role: 'user' }))});`;
  const sql = [
    'CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);',
    ...rows,
    user,
  ];
  execFileSync('sqlite3', [path.join(dir, 'opencode.db')], { input: sql.join('\n') });
}

async function clickIn(frame: Frame, selector: string) {
  const el = frame.locator(selector).first();
  await el.waitFor({ timeout: WAIT_MS });
  const box = (await el.boundingBox())!;
  await screen.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 2 });
  await screen.page.mouse.down();
  await screen.page.mouse.up();
}

const popupShown = () => screen.box('popup').evaluate((e) => !e.classList.contains('hidden'));

async function openFromBar(face: string, inside: string): Promise<Frame> {
  await clickIn(bar0, `.item.${face}`);
  await waitUntil(`the ${face} popup shown`, popupShown);
  const popup = await screen.readyFrame('popup');
  await popup.locator(inside).waitFor({ timeout: WAIT_MS });
  return popup;
}

// Escape goes to the frame with the focus: a click on the card's blank corner puts it there.
async function closePopup(): Promise<void> {
  const popup = await screen.readyFrame('popup');
  const card = (await popup.locator('.card').boundingBox())!;
  await screen.page.mouse.click(card.x + 3, card.y + 3);
  await screen.page.keyboard.press('Escape');
  await waitUntil('the popup hidden', async () => !(await popupShown()));
}

async function shot(name: string) {
  const dir = path.join(repo, 'test-results');
  mkdirSync(dir, { recursive: true });
  await screen.page.screenshot({ path: path.join(dir, `panels-${name}.png`) });
  // The card alone, at twice the size, to read it.
  await screen.box('popup').screenshot({ path: path.join(dir, `panels-${name}-card.png`) });
}

const texts = (frame: Frame, sel: string) =>
  frame.locator(sel).evaluateAll((els) => els.map((e) => (e.textContent ?? '').trim()));

function ok(reply: Reply): unknown {
  if (!('ok' in reply)) throw new Error(`not ok: ${JSON.stringify(reply)}`);
  return (reply as { ok: unknown }).ok;
}

beforeAll(async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  const sim = path.join(root, 'sim');
  mkdirSync(sim, { recursive: true });
  writeFileSync(path.join(sim, 'machine.json'), JSON.stringify(MACHINE));
  // A program whose file is named like markup holds six connections, half through the VPN.
  const odd = startHelper(root, XSS);
  const other = startHelper(root, 'updater');
  writeConnections(sim, [
    ...[1, 2, 3].map((n) => ({ local: '10.8.1.2', remote: `93.184.216.${n}`, pid: odd })),
    ...[4, 5, 6].map((n) => ({ local: '192.168.1.5', remote: `93.184.216.${n}`, pid: odd })),
    { local: '192.168.1.5', remote: '140.82.112.3', pid: other },
  ]);

  const local = path.join(root, 'local');
  mkdirSync(path.join(local, 'ruru-hid'), { recursive: true });
  writeFileSync(path.join(local, 'ruru-hid', 'state.json'), '\uFEFF' + JSON.stringify(STATE));
  writeFileSync(path.join(local, 'ruru-hid', 'history.csv'), '\uFEFF' + HISTORY.join('\r\n') + '\r\n');

  const codexHome = path.join(root, 'codex');
  mkdirSync(path.join(codexHome, 'sessions', '2026', '12', '17'), { recursive: true });
  writeFileSync(
    path.join(codexHome, 'sessions', '2026', '12', '17', 'rollout.jsonl'),
    JSON.stringify({ type: 'session_meta', payload: {} }) + '\n' + JSON.stringify(codexLine) + '\n',
  );
  const xdg = path.join(root, 'xdg');
  writeOpencodeDb(path.join(xdg, 'opencode'));
  const home = path.join(root, 'home');
  mkdirSync(home, { recursive: true });

  const topicsFile = path.join(root, 'topics.json');
  writeFileSync(topicsFile, JSON.stringify(TOPICS));
  program = await Program.start({
    root,
    settings: SETTINGS,
    env: {
      KELVANE_TEST_TOPICS: topicsFile,
      LOCALAPPDATA: local,
      CODEX_HOME: codexHome,
      XDG_DATA_HOME: xdg,
      USERPROFILE: home,
    },
  });
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 2 });
  // Every sys-stats event a page receives is marked, for the render time of the CPU panel.
  await context.addInitScript(() => {
    const desc = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onmessage')!;
    Object.defineProperty(WebSocket.prototype, 'onmessage', {
      get() {
        return desc.get!.call(this);
      },
      set(fn: ((ev: MessageEvent) => void) | null) {
        desc.set!.call(
          this,
          fn &&
            function (this: WebSocket, ev: MessageEvent) {
              // Only a render that follows a sys-stats event in the same task counts.
              performance.clearMarks('sys-stats-in');
              if (typeof ev.data === 'string' && ev.data.includes('"sys-stats"')) performance.mark('sys-stats-in');
              const r = fn.call(this, ev);
              setTimeout(() => performance.clearMarks('sys-stats-in'));
              return r;
            },
        );
      },
    });
  });
  const page = await context.newPage();
  page.on('websocket', (ws) =>
    ws.on('framesent', (f) => {
      if (typeof f.payload !== 'string') return;
      try {
        const msg = JSON.parse(f.payload) as { cmd?: string };
        if (msg.cmd) sentCommands.push(msg.cmd);
      } catch {
        // not a request
      }
    }),
  );
  screen = await Screen.open(context, program, page);
  bar0 = await screen.readyFrame('bar-0');
  await screen.readyFrame('popup');
  // Requests as the second bar (it borrows that bar's page load; the first bar stays drawn).
  client = await BridgeClient.open(context, program);
  await client.connect('bar-1', await screen.viewPath('bar-1'));
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
  for (const h of helpers) h.kill('SIGKILL');
});

describe('the usage faces and panels', () => {
  it('draws Codex and OpenCode on the bar; Claude without a sign-in draws nothing', async () => {
    await bar0.locator('.item.codex').waitFor({ timeout: WAIT_MS });
    await bar0.locator('.item.opencode').waitFor({ timeout: WAIT_MS });
    expect(await bar0.locator('.item.codex .label').textContent()).toBe('72% ⚠ | 30%');
    expect(await bar0.locator('.item.codex .svc').getAttribute('class')).toContain('warn');
    expect(await bar0.locator('.item.opencode .label').textContent()).toBe('1.2M');
    expect(await bar0.locator('.item.codex').getAttribute('title')).toContain(`Codex · план ${XSS}`);
    expect(await bar0.locator('.item.claude').count()).toBe(0);
    expect(await bar0.locator('img').count()).toBe(0);
    await screen.box('bar-0').screenshot({ path: path.join(repo, 'test-results', 'panels-bar.png') });
  });

  it('the Codex panel: windows, pace, status; a plan named like markup is text', async () => {
    const popup = await openFromBar('codex', '.usage-panel[data-service="codex"]');
    expect(await texts(popup, '.wtitle')).toEqual(['Текущий сеанс', 'Неделя']);
    expect(await texts(popup, '.sub')).toEqual(['окно 5 ч', 'окно 7 дн.']);
    // 72% spent when 80% of the session has passed; 30% when 4 of the week's 7 days have.
    expect(await texts(popup, '.pace')).toEqual(['в запасе 8%', 'в запасе 27%']);
    expect((await texts(popup, '.status'))[0]).toMatch(/^данные на \d\d:\d\d$/);
    expect(await popup.locator('.plan').textContent()).toBe(XSS);
    expect(await popup.locator('.card img').count()).toBe(0);
    expect(await texts(popup, '.open')).toEqual(['Открыть в ChatGPT']);
    await popup.locator('.card.shown').waitFor({ timeout: WAIT_MS });
    await shot('codex');
  });

  it('the OpenCode panel from the same bar switches in place; model names are text', async () => {
    const popup = await openFromBar('opencode', '.opencode-panel');
    expect(await texts(popup, '.pname')).toEqual(['Сегодня', '7 дней', '30 дней']);
    expect(await texts(popup, '.tokens')).toEqual(['1.2M ток.', '1.2M ток.', '1.2M ток.']);
    expect(await texts(popup, '.mname')).toEqual([XSS, 'gpt-5']);
    expect(await texts(popup, '.mval')).toEqual(['1.2M · $1.25', '12K · $0.50']);
    expect(await popup.locator('.card img').count()).toBe(0);
    await popup.locator('.card.shown').waitFor({ timeout: WAIT_MS });
    await shot('opencode');
    await closePopup();
  });

  it('the Claude panel without a sign-in says so, and its status asks for a refresh', async () => {
    ok(await client.request('bar-1', 'popup_open', { kind: 'claude', anchor: [100, 0, 40, 30] }));
    await waitUntil('the claude popup shown', popupShown);
    const popup = await screen.readyFrame('popup');
    await expect
      .poll(() => popup.locator('.usage-panel .empty').textContent())
      .toBe('нет входа в Claude Code на этом компьютере');
    expect(await popup.locator('button.status').getAttribute('title')).toBe('Обновить сейчас');
    expect(await texts(popup, '.open')).toEqual(['Открыть на claude.ai']);
    await clickIn(popup, 'button.status');
    await waitUntil('claude_refresh sent', () => sentCommands.includes('claude_refresh'));
    await shot('claude');
    await closePopup();
  });
});

describe('the system, network and peripherals panels', () => {
  it('the system panel: this machine’s processor, its top processes, the memory tab', async () => {
    const popup = await openFromBar('cpu', '.system-panel');
    await expect.poll(() => popup.locator('.system-panel .big').textContent()).toMatch(/^\d+(,\d)?%$/);
    await popup.locator('.proc').first().waitFor({ timeout: WAIT_MS });
    const rows = await popup.locator('.proc').count();
    expect(rows).toBeGreaterThan(0);
    expect(rows).toBeLessThanOrEqual(6);
    await popup.locator('.card.shown').waitFor({ timeout: WAIT_MS });
    await shot('cpu');
    await clickIn(popup, 'button[data-tab="memory"]');
    await expect.poll(() => popup.locator('.under').textContent()).toMatch(/^из \d+,\d+ ГБ · \d+%$/);
    expect(await popup.locator('.heading').textContent()).toBe('Больше всего занимают');
    await shot('memory');
    await closePopup();
  });

  it('the peripherals panel: real files with a BOM and bad lines, the chart under the pointer', async () => {
    const popup = await openFromBar('peripherals', '.peripherals-panel');
    const mouse = popup.locator('.device[data-device="mouse"]');
    const headset = popup.locator('.device[data-device="headset"]');
    await expect.poll(() => mouse.locator('.status').textContent()).toBe('в работе');
    expect(await headset.locator('.status').textContent()).toBe('выключены');
    expect(await mouse.locator('.pct').textContent()).toBe('74%');
    const tiles = await mouse
      .locator('.tile')
      .evaluateAll((els) => els.map((e) => [...e.querySelectorAll('span')].map((s) => s.textContent)));
    expect(tiles[2]).toEqual(['за 6 ч', '−6%', '6,0 %/ч']);
    expect(tiles[3]).toEqual(['хватит на', '12 ч 20 мин', 'по 6 ч']);
    expect(await mouse.locator('.foot').textContent()).toMatch(/^последний замер: (только что|\d мин назад)$/);
    expect(await headset.locator('.tile >> nth=0 >> .ts').textContent()).toBe('была зарядка');

    // The right end of each chart is the newest sample.
    const hover = async (device: typeof mouse) => {
      const box = (await device.locator('svg').boundingBox())!;
      await screen.page.mouse.move(box.x + box.width - 2, box.y + box.height / 2, { steps: 3 });
    };
    const hhmm = (ms: number) => {
      const d = new Date(ms);
      return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
    };
    await hover(mouse);
    await expect.poll(() => mouse.locator('.axis .at').textContent()).toBe(`${hhmm(NOW)} · 74%`);
    await shot('peripherals');
    await hover(headset);
    await expect.poll(() => headset.locator('.axis .at').textContent()).toBe(`${hhmm(NOW - 10 * MIN)} · 70% ⚡`);
    expect(await mouse.locator('.axis').textContent()).toBe('−6 ч−3 чсейчас');
    await closePopup();
  });

  it('a sys-stats update re-renders the open CPU panel quickly (printed, 90 samples)', async () => {
    // The history holds 90 samples once the program has run 90 s.
    await waitUntil(
      '90 samples of history',
      async () => (ok(await client.request('bar-1', 'sys_history')) as unknown[]).length >= 90,
      150_000,
    );
    const popup = await openFromBar('cpu', '.system-panel');
    await popup.locator('.proc').first().waitFor({ timeout: WAIT_MS });
    const times = await popup.evaluate(
      () =>
        new Promise<number[]>((resolve) => {
          const out: number[] = [];
          const panel = document.querySelector('.system-panel')!;
          const observer = new MutationObserver(() => {
            const marks = performance.getEntriesByName('sys-stats-in', 'mark');
            const last = marks[marks.length - 1];
            if (!last) return;
            performance.mark('cpu-rendered');
            const m = performance.measure('cpu-render', 'sys-stats-in', 'cpu-rendered');
            performance.clearMarks('sys-stats-in');
            out.push(m.duration);
            if (out.length >= 8) {
              observer.disconnect();
              resolve(out);
            }
          });
          observer.observe(panel, { subtree: true, childList: true, attributes: true, characterData: true });
        }),
    );
    const sorted = [...times].sort((a, b) => a - b);
    const points = await popup.locator('polyline').getAttribute('points');
    console.log(
      `[bench] cpu panel re-render after sys-stats (${points!.split(' ').length} points, ${await popup.locator('.proc').count()} rows): median ${sorted[4].toFixed(2)} ms, max ${sorted[7].toFixed(2)} ms`,
    );
    expect(points!.split(' ').length).toBe(90);
    await closePopup();
  }, 240_000);

  it('the network panel: speeds, the VPN row, the programs with their route and addresses', async () => {
    const popup = await openFromBar('traffic', '.network-panel');
    await popup.locator('.app').first().waitFor({ timeout: WAIT_MS });
    expect(await texts(popup, '.app .name')).toEqual([XSS, 'updater']);
    expect(await texts(popup, '.tag')).toEqual(['VPN 3/6', 'напрямую']);
    expect(await popup.locator('.heading .count').textContent()).toBe('7 у 2 программ');
    await expect.poll(() => popup.locator('.vtitle').textContent()).toBe('AmneziaVPN · подключен');
    expect(await popup.locator('.vline').textContent()).toMatch(/^10\.8\.1\.2 · 1 ч 0\d мин · ↓ .+ ↑ .+$/);
    await clickIn(popup, '.app >> nth=0');
    await expect.poll(() => popup.locator('.app.expanded .more').textContent()).toBe('и ещё 2');
    expect(await popup.locator('.app.expanded .remote').count()).toBe(4);
    await clickIn(popup, '.app >> nth=1');
    await expect.poll(() => texts(popup, '.app.expanded .name')).toEqual(['updater']);
    expect(await popup.locator('.card img[src="x"]').count()).toBe(0);
    await shot('network');

    await clickIn(popup, 'button.log');
    await waitUntil('the network log opened', async () => (await screen.labels()).includes('netlog'));
    await waitUntil('the popup hidden', async () => !(await popupShown()));
  });
});
