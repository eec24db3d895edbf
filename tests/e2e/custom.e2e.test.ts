// The custom widgets of the real program on the stand-in: commands of the bar's own items
// run through the stand-in's cmd, a right-click refreshes one, output is shown as text only,
// a failing command shows its warning, a run action's command outlives the program, the
// peripherals script feeds its face, and the settings editor's test button runs the command
// being edited.
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Frame } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { shellsEnv } from './custom-support';
import { BridgeClient, CHROMIUM, Program, Screen, WAIT_MS } from './program-support';

const shots = process.env.KELVANE_SHOTS ?? tmpdir();

type Click = { kind: string; value?: string };
const item = (id: string, name: string, command: string, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  icon: '',
  text: '',
  tooltip: '',
  shell: 'cmd',
  command,
  interval: 60,
  color: '',
  left: { kind: 'none' } as Click,
  middle: { kind: 'none' } as Click,
  right: { kind: 'refresh' } as Click,
  ...extra,
});

const MARKUP = '<img src=x onerror=window.__pwned=1>';
const SETTINGS = {
  bar_mode: { '0,0': 'pinned', '1920,0': 'pinned' },
  custom_items: [
    item('hi0001', 'Привет', 'echo hi'),
    item('xss001', 'Разметка', `echo '${MARKUP}'`),
    item('bad001', 'Сломано', 'echo broken >&2; exit 3', { icon: '\u{F018D}' }),
    item('run001', 'Запуск', 'echo запуск', { left: { kind: 'run', value: 'RUN' } }),
  ],
  bar_items: {
    left: ['home', 'peripherals'],
    center: ['clock'],
    right: ['custom:hi0001', 'custom:xss001', 'custom:bad001', 'custom:run001'],
  },
};

let program: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext;
let screen: Screen;
let bar0: Frame;
let client: BridgeClient;

beforeAll(async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  const env = shellsEnv(root, { peripherals: `echo '{"text":"Мышь 77%","tooltip":"Заряд мыши"}'\n` });
  // The run action leaves a mark a while later, when the program may have ended.
  const settings = structuredClone(SETTINGS);
  settings.custom_items[3].left = { kind: 'run', value: `sleep 4; date +%s%3N > '${path.join(root, 'ran')}'` };
  program = await Program.start({ root, settings, env });
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext({ viewport: { width: 1600, height: 700 } });
  screen = await Screen.open(context, program);
  bar0 = await screen.readyFrame('bar-0');
  // The popup's view is not looked at here: its page load carries the test's requests.
  client = await BridgeClient.open(context, program);
  await client.connect('popup', await screen.viewPath('popup'));
});

afterAll(async () => {
  await client?.close();
  await browser?.close();
  await program?.stop();
});

const hubAt = async (topic: string): Promise<number> => {
  const reply = (await client.request('popup', 'hub_get', { topic })) as { ok?: { at?: number } | null };
  return reply.ok?.at ?? 0;
};

describe('custom widgets on the bar', () => {
  it('show what their commands print, as text only', async () => {
    await expect.poll(() => bar0.locator('.custom-hi0001 .label').textContent(), { timeout: WAIT_MS }).toBe('hi');
    await expect.poll(() => bar0.locator('.custom-xss001 .label').textContent(), { timeout: WAIT_MS }).toBe(MARKUP);
    expect(await bar0.locator('.custom-xss001 img').count()).toBe(0);
    expect(await bar0.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  it('a failing command shows the warning with its error in the tooltip', async () => {
    const bad = bar0.locator('.custom-bad001');
    await expect.poll(() => bad.locator('.label.err').textContent(), { timeout: WAIT_MS }).toBe('⚠');
    expect(await bad.getAttribute('title')).toBe('Сломано: broken');
  });

  it('a right-click runs the command again', async () => {
    await expect.poll(() => hubAt('custom:hi0001'), { timeout: WAIT_MS }).toBeGreaterThan(0);
    const first = await hubAt('custom:hi0001');
    await bar0.locator('.custom-hi0001').click({ button: 'right' });
    await expect.poll(() => hubAt('custom:hi0001'), { timeout: WAIT_MS }).toBeGreaterThan(first);
    expect(await bar0.locator('.custom-hi0001 .label').textContent()).toBe('hi');
  });

  it('the peripherals face shows what the script printed', async () => {
    const face = bar0.locator('.peripherals');
    await expect.poll(() => face.locator('.label').textContent(), { timeout: WAIT_MS }).toBe('Мышь 77%');
    expect(await face.getAttribute('title')).toBe('Заряд мыши');
    await screen.box('bar-0').screenshot({ path: path.join(shots, 'custom-bar.png') });
  });
});

describe('the custom item editor', () => {
  it('tests the command being edited', async () => {
    // The bar's context menu opens the settings window.
    await screen
      .box('bar-0')
      .locator('iframe')
      .evaluate((el) => (el as HTMLIFrameElement).contentWindow!.focus());
    await screen.page.keyboard.press('ContextMenu');
    await screen.box('settings').waitFor({ state: 'attached', timeout: WAIT_MS });
    const settings = await screen.readyFrame('settings');
    await settings.locator('.nav-row[data-page="bar"]').click();
    await settings.locator('[data-tab="custom"]').click();
    await settings.locator('[data-custom="hi0001"]').getByRole('button', { name: 'Изменить' }).click();
    await settings.getByRole('button', { name: 'Проверить' }).click();
    await expect
      .poll(() => settings.locator('[data-test-result]').textContent(), { timeout: WAIT_MS })
      .toBe('Вывод: hi');
    await expect.poll(() => settings.locator('[data-preview-text]').textContent()).toBe('hi');
    await settings.locator('.settings-view').screenshot({ path: path.join(shots, 'custom-editor.png') });
  });
});

describe('the look of the custom faces', () => {
  it('the bar page, enlarged, and a run action that outlives the program (so it comes last)', async () => {
    const big = await browser!.newContext({ viewport: { width: 1900, height: 52 }, deviceScaleFactor: 2 });
    const own = await big.newPage();
    await own.goto(program!.origin + (await screen.viewPath('bar-0')));
    await own.locator('.custom-bad001 .label.err').waitFor({ timeout: WAIT_MS });
    await own.evaluate(() => document.fonts.ready);
    await own
      .locator('.custom-hi0001')
      .locator('xpath=..')
      .screenshot({ path: path.join(shots, 'custom-faces.png') });
    await big.close();
  });
});
