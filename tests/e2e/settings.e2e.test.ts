// The settings window of the real program: it opens from a bar, shows itself once drawn,
// every page and tab opens, each control sends its patch (seen on the wire and in the
// settings file), a refused patch shows the program's own error text and the control
// goes back, the theme travels through the clipboard, and Escape closes the window.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext, type Frame, type Locator } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CHROMIUM, Program, repo, Screen, waitUntil, WAIT_MS } from './program-support';

const VIEWPORT = { width: 1800, height: 1000 };
const shots = path.join(repo, 'test-results');

const SETTINGS = {
  accent: 'violet',
  widgets: { '0,0': [], '1920,0': [] },
  bar_mode: { '0,0': 'pinned', '1920,0': 'auto' },
  folder_look: { tint: 'mint', count: true },
  services: { claude: false },
  custom_items: [
    {
      id: 'note01',
      name: 'Заметка',
      icon: '\u{F039E}',
      text: 'Не забыть позвонить',
      tooltip: '',
      shell: 'none',
      command: '',
      interval: 60,
      color: '',
      left: { kind: 'none' },
      middle: { kind: 'none' },
      right: { kind: 'none' },
    },
  ],
};

let program: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext;
let screen: Screen;
let settings: Frame;

// Every command the settings window sent, in order.
const sent: { cmd: string; args: Record<string, unknown> }[] = [];
// While set, the next settings_set of the window is rewritten so that the program refuses it.
let spoilNext: ((patch: Record<string, unknown>) => Record<string, unknown>) | null = null;
let settingsToken = '';

// JSON text with every object's keys sorted, as the settings file stores them.
function canonical(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map(canonical).join(',')}]`;
  if (v && typeof v === 'object') {
    const o = v as Record<string, unknown>;
    return `{${Object.keys(o)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${canonical(o[k])}`)
      .join(',')}}`;
  }
  return JSON.stringify(v);
}

async function openSettingsFrom(on: Screen): Promise<Frame> {
  const bar = await on.readyFrame('bar-0');
  await bar.locator('.bar').waitFor({ timeout: WAIT_MS });
  // The bar's context menu, as a right-click on it would.
  await on
    .box('bar-0')
    .locator('iframe')
    .evaluate((el) => (el as HTMLIFrameElement).contentWindow!.focus());
  await on.page.keyboard.press('ContextMenu');
  await on.box('settings').waitFor({ state: 'attached', timeout: WAIT_MS });
  return on.readyFrame('settings');
}

const patches = (from: number) =>
  sent
    .slice(from)
    .filter((s) => s.cmd === 'settings_set')
    .map((s) => s.args.patch as Record<string, unknown>);

async function lastPatch(from: number, what: string): Promise<Record<string, unknown>> {
  await waitUntil(what, () => patches(from).length > 0);
  return patches(from).at(-1)!;
}

async function openPage(id: string, tab?: string): Promise<void> {
  await settings.locator(`.nav-row[data-page="${id}"]`).click();
  await settings.locator(`[data-page="${id}"]`).first().waitFor({ timeout: WAIT_MS });
  if (tab) {
    await settings.locator(`[data-tab="${tab}"]`).click();
    await settings.locator(`[data-tab-body="${tab}"]`).waitFor({ timeout: WAIT_MS });
  }
}

async function shot(name: string): Promise<void> {
  await settings.locator('.settings-view').screenshot({ path: path.join(shots, `settings-${name}.png`) });
}

function registryRun(): unknown {
  const file = path.join(program!.sim, 'registry.json');
  if (!existsSync(file)) return undefined;
  const data = JSON.parse(readFileSync(file, 'utf8')) as { HKCU?: Record<string, Record<string, { data: unknown }>> };
  const key = Object.entries(data.HKCU ?? {}).find(
    ([k]) => k.toLowerCase() === 'software\\microsoft\\windows\\currentversion\\run',
  );
  return key?.[1].Kelvane?.data;
}

beforeAll(async () => {
  program = await Program.start({ settings: SETTINGS });
  browser = await chromium.launch(CHROMIUM);
  // Twice the pixels, so the screenshots of the scaled-down window stay readable.
  context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 2 });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.origin });
  await context.routeWebSocket(/\/bridge/, (ws) => {
    const server = ws.connectToServer();
    const token = new URL(ws.url()).searchParams.get('view') ?? '';
    ws.onMessage((message) => {
      if (typeof message !== 'string' || token !== settingsToken) return server.send(message);
      const frame = JSON.parse(message) as { id?: number; cmd?: string; args?: Record<string, unknown> };
      if (frame.cmd) sent.push({ cmd: frame.cmd, args: frame.args ?? {} });
      if (frame.cmd === 'settings_set' && spoilNext) {
        const spoil = spoilNext;
        spoilNext = null;
        frame.args = { patch: spoil(frame.args!.patch as Record<string, unknown>) };
        return server.send(JSON.stringify(frame));
      }
      server.send(message);
    });
  });
  screen = await Screen.open(context, program);
  // The route learns the window's connection from the first page address the screen gives it.
  void screen.viewPath('settings').then(
    (p) => (settingsToken = new URL(p, 'http://x').searchParams.get('view') ?? ''),
    () => {},
  );
  settings = await openSettingsFrom(screen);
  settingsToken = new URL(await screen.viewPath('settings'), 'http://x').searchParams.get('view') ?? '';
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
});

describe('the settings window', () => {
  it('shows itself once its first page is drawn, with the navigation and the service tag', async () => {
    await screen.box('settings').waitFor({ state: 'visible', timeout: WAIT_MS });
    await settings.locator('.settings-view h1', { hasText: 'Главное' }).waitFor({ timeout: WAIT_MS });
    const rows = await settings
      .locator('.nav-row')
      .evaluateAll((els) =>
        els.map((e) => [
          e.getAttribute('data-page'),
          e.classList.contains('off'),
          e.querySelector('.tag')?.textContent ?? null,
        ]),
      );
    expect(rows).toEqual([
      ['home', false, null],
      ['icons', false, null],
      ['bar', false, null],
      ['widgets', false, null],
      ['spotify', false, null],
      ['claude', true, 'выкл'],
      ['codex', false, null],
      ['opencode', false, null],
      ['general', false, null],
    ]);
    // The view's code is its own chunk: the settings window loads it, a bar does not.
    const scripts = (f: Frame) =>
      f.evaluate(() =>
        performance
          .getEntriesByType('resource')
          .map((e) => e.name)
          .filter((n) => n.endsWith('.js')),
      );
    expect((await scripts(settings)).some((n) => /\/SettingsView-[^/]*\.js$/.test(n))).toBe(true);
    expect((await scripts(await screen.frame('bar-0'))).some((n) => n.includes('SettingsView'))).toBe(false);
    // A service that is off still opens its page.
    await openPage('claude');
    await expect.poll(() => settings.locator('.settings-view h1').textContent()).toBe('Claude');
  });

  it('opens every page and every bar tab (screenshots in test-results)', async () => {
    for (const [id, title] of [
      ['icons', 'Значки и папки'],
      ['general', 'Общие'],
    ]) {
      await openPage(id);
      await expect.poll(() => settings.locator('.settings-view h1').textContent()).toBe(title);
      await shot(id);
    }
    for (const tab of ['look', 'items', 'custom', 'monitors', 'css']) {
      await openPage('bar', tab);
      if (tab === 'css') await settings.locator('textarea[data-field="css"]').waitFor();
      await shot(`bar-${tab}`);
      if (tab === 'look') {
        await settings.locator('.scroll').evaluate((el) => el.scrollTo(0, el.scrollHeight));
        await shot('bar-look-end');
      }
    }
    // The monitors tab lists both monitors, the primary first, each on its stored mode.
    await openPage('bar', 'monitors');
    const marked = await settings
      .locator('[data-monitor]')
      .evaluateAll((els) =>
        els.map((e) => [
          e.getAttribute('data-monitor'),
          e.querySelector('[aria-pressed="true"]')?.getAttribute('data-mode'),
        ]),
      );
    expect(marked).toEqual([
      ['0,0', 'pinned'],
      ['1920,0', 'auto'],
    ]);
  });
});

describe('each control sends its patch', () => {
  const cases: {
    name: string;
    page: string;
    tab?: string;
    act: (f: Frame) => Promise<void>;
    patch: Record<string, unknown>;
  }[] = [
    {
      name: 'desktop icons switch',
      page: 'icons',
      act: (f) => f.getByRole('switch', { name: 'Свои значки' }).click(),
      patch: { desk_icons: false },
    },
    // The counter switched by hand is dropped, so the kind's own default applies.
    {
      name: 'folder preview kind',
      page: 'icons',
      act: (f) => f.locator('[data-preview="grid"]').click(),
      patch: { folder_look: { tint: 'mint', preview: 'grid' } },
    },
    {
      name: 'folder tint',
      page: 'icons',
      act: (f) => f.locator('[data-tint="rose"]').click(),
      patch: { folder_look: { tint: 'rose', preview: 'grid' } },
    },
    {
      name: 'accent pill',
      page: 'general',
      act: (f) => f.locator('[data-accent="mint"]').click(),
      patch: { accent: 'mint' },
    },
    {
      name: 'bar mode of the second monitor',
      page: 'bar',
      tab: 'monitors',
      act: (f) => f.locator('[data-monitor="1920,0"] [data-mode="float"]').click(),
      patch: { bar_mode: { '0,0': 'pinned', '1920,0': 'float' } },
    },
    {
      name: 'preset tile',
      page: 'bar',
      tab: 'look',
      act: (f) => f.locator('[data-preset="graphite"]').click(),
      patch: {
        bar_theme: {
          style: 'solid',
          bg: '#1b1b1f',
          bg_alpha: 1,
          fg: '#f4f4f5',
          border: '#ffffff',
          border_alpha: 0.06,
          border_w: 1,
          radius: 0,
          font: 'system',
          size: 13,
          weight: 500,
          pad: 6,
          gap: 0,
          icons: 'accent',
          height: 36,
          top: 0,
          side: 0,
          preset: 'graphite',
          custom: false,
        },
      },
    },
  ];

  it.each(cases)('$name', async ({ page, tab, act, patch }) => {
    await openPage(page, tab);
    const mark = sent.length;
    await act(settings);
    expect(await lastPatch(mark, 'the patch')).toEqual(patch);
    await waitUntil('the settings file', () => {
      const file = program!.settingsFile()!;
      return Object.entries(patch).every(([k, v]) => canonical(file[k]) === canonical(v));
    });
  });

  it('the autostart switch writes and deletes the Run value', async () => {
    await openPage('general');
    const sw = settings.getByRole('switch', { name: 'Автозапуск' });
    await waitUntil('the Run value at start', () => typeof registryRun() === 'string');
    await expect.poll(() => sw.getAttribute('aria-checked')).toBe('true');
    const mark = sent.length;
    await sw.click();
    expect(await lastPatch(mark, 'autostart off')).toEqual({ autostart: false });
    await waitUntil('the Run value deleted', () => registryRun() === undefined);
    await sw.click();
    await waitUntil('the Run value written again', () => typeof registryRun() === 'string');
    expect(registryRun()).toMatch(/^".*corvalt"$/);
  });

  it('dragging the height slider draws the preview all the way and sends one patch on release', async () => {
    await openPage('bar', 'look');
    const slider = settings.locator('[data-slider="height"]');
    // Below the sticky preview, so that the pointer reaches the slider itself.
    await slider.evaluate((el) => el.scrollIntoView({ block: 'end' }));
    const box = (await slider.boundingBox())!;
    const page = screen.page;
    const mark = sent.length;
    await page.mouse.move(box.x + 4, box.y + box.height / 2);
    await page.mouse.down();
    const heights = new Set<string | null>();
    for (let i = 1; i <= 10; i++) {
      await page.mouse.move(box.x + (box.width * i) / 10, box.y + box.height / 2);
      heights.add(await settings.locator('.theme-preview').getAttribute('data-preview-height'));
    }
    expect(patches(mark)).toEqual([]);
    await page.mouse.up();
    const patch = await lastPatch(mark, 'the height patch');
    expect(heights.size).toBeGreaterThan(3);
    expect(patch.bar_theme).toMatchObject({ height: 56, preset: 'graphite', custom: true, style: 'solid' });
    await new Promise((r) => setTimeout(r, 300));
    expect(patches(mark)).toHaveLength(1);
    await expect
      .poll(() => settings.locator('[data-theme-status]').textContent())
      .toContain('Своя тема · на основе «Графит»');
  });

  it('a chip dragged from the hidden zone to the left zone lands there', async () => {
    await openPage('bar', 'items');
    const chip = settings.locator('[data-zone="hidden"] [data-item="codex"]');
    await chip.scrollIntoViewIfNeeded();
    const target = settings.locator('[data-zone="left"] [data-item="home"]');
    const from = (await chip.boundingBox())!;
    const to = (await target.boundingBox())!;
    const page = screen.page;
    const mark = sent.length;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + 10, to.y + to.height / 2, { steps: 8 });
    await page.mouse.move(to.x + 2, to.y + to.height / 2, { steps: 2 });
    await page.mouse.up();
    const patch = await lastPatch(mark, 'the arrangement');
    expect(patch.bar_items).toEqual({
      left: ['codex', 'home', 'window', 'media', 'peripherals'],
      center: ['clock'],
      right: ['vpn', 'traffic', 'claude', 'cpu', 'memory', 'volume'],
    });
  });

  it('a new own item goes to the end of the right zone; deleting it takes two clicks', async () => {
    await openPage('bar', 'custom');
    await settings.getByRole('button', { name: '+ Новый элемент' }).click();
    await settings.locator('[data-field="name"]').fill('Часы ПК');
    await settings.locator('[data-shell="cmd"]').click();
    await settings.locator('[data-field="command"]').fill('echo 1');
    // This stand-in has no shells' programs: the runner's start error is shown.
    await settings.getByRole('button', { name: 'Проверить' }).click();
    await expect
      .poll(() => settings.locator('[data-test-result]').textContent(), { timeout: WAIT_MS })
      .toBe('Ошибка: не запустилось: program not found');
    await shot('bar-custom-editor');
    const mark = sent.length;
    await settings.getByRole('button', { name: 'Добавить на бар' }).click();
    const patch = await lastPatch(mark, 'the new item');
    const items = patch.custom_items as { id: string; name: string; shell: string }[];
    expect(items.map((i) => [i.name, i.shell])).toEqual([
      ['Заметка', 'none'],
      ['Часы ПК', 'cmd'],
    ]);
    const id = items[1].id;
    expect((patch.bar_items as { right: string[] }).right.at(-1)).toBe(`custom:${id}`);

    const del = settings.locator(`[data-delete="${id}"]`);
    const before = sent.length;
    await del.click();
    await expect.poll(() => del.textContent()).toContain('Удалить?');
    expect(patches(before)).toEqual([]);
    await del.click();
    const removed = await lastPatch(before, 'the deletion');
    expect((removed.custom_items as { id: string }[]).map((i) => i.id)).toEqual(['note01']);
    expect(JSON.stringify(removed.bar_items)).not.toContain(id);
  });
});

describe('refusals, the style sheet and the theme exchange', () => {
  it("a refused patch shows the program's error text and the control goes back", async () => {
    await openPage('icons');
    const sw = settings.getByRole('switch', { name: 'Свои значки' });
    const was = await sw.getAttribute('aria-checked');
    // The patch the switch sends, made into one the settings reader refuses.
    spoilNext = (patch) => ({ ...patch, desk_icons: 'да' });
    const mark = sent.length;
    await sw.click();
    await lastPatch(mark, 'the spoiled patch');
    const error = settings.locator('.error-line');
    await error.waitFor({ timeout: WAIT_MS });
    expect((await error.textContent())!.length).toBeGreaterThan(0);
    await expect.poll(() => sw.getAttribute('aria-checked'), { timeout: WAIT_MS }).toBe(was);
    await shot('refused');
    console.log(`[refused] ${await error.textContent()}`);
  });

  it('the style sheet saves with Ctrl+S into bar.css', async () => {
    await openPage('bar', 'css');
    const area = settings.locator('textarea[data-field="css"]');
    await expect.poll(() => area.inputValue(), { timeout: WAIT_MS }).not.toBe('');
    await area.fill('.bar { --bar-fg: #ff0000; }\n');
    await settings.locator('[data-unsaved]').waitFor();
    await area.press('Control+s');
    await settings.locator('[data-note]', { hasText: 'Сохранено — бар обновлён' }).waitFor({ timeout: WAIT_MS });
    expect(readFileSync(path.join(program!.dataDir, 'bar.css'), 'utf8')).toBe('.bar { --bar-fg: #ff0000; }\n');
    await expect.poll(() => settings.locator('[data-unsaved]').count()).toBe(0);
  });

  it('export, then import of the same text with the style sheet, restores theme and sheet', async () => {
    await openPage('bar', 'look');
    await settings.locator('[data-preset="paper"]').click();
    await settings.getByRole('button', { name: 'Экспорт' }).click();
    await settings.locator('[data-note]', { hasText: 'Тема скопирована в буфер обмена' }).waitFor({ timeout: WAIT_MS });
    const text = await settings.evaluate(() => navigator.clipboard.readText());
    const exported = JSON.parse(text);
    expect(exported).toMatchObject({
      corvalt: 'bar-theme',
      version: 1,
      name: 'Бумага',
      css: '.bar { --bar-fg: #ff0000; }\n',
    });

    // Change both, then bring them back from the text.
    await settings.locator('[data-preset="noir"]').click();
    await openPage('bar', 'css');
    const area = settings.locator('textarea[data-field="css"]');
    await area.fill('/* other */\n');
    await area.press('Control+s');
    await settings.locator('[data-note]').waitFor({ timeout: WAIT_MS });
    await openPage('bar', 'look');
    await settings.getByRole('button', { name: 'Импорт' }).click();
    const box = settings.locator('[data-field="import"]');
    await box.fill('{"theme": 0}');
    await expect
      .poll(() => settings.locator('[data-import-error]').textContent())
      .toBe('Это не тема Kelvane: нет поля theme.');
    await box.fill('{theme');
    await expect
      .poll(() => settings.locator('[data-import-error]').textContent())
      .toBe('Не получилось прочитать JSON.');
    await box.fill(text);
    const mark = sent.length;
    await settings.getByRole('button', { name: 'Применить' }).click();
    const patch = await lastPatch(mark, 'the imported theme');
    expect(patch.bar_theme).toEqual({ ...exported.theme, preset: 'noir', custom: true });
    expect(sent.slice(mark).map((s) => s.cmd)).toContain('bar_css_set');
    await settings.locator('[data-note]', { hasText: 'Тема «Бумага» применена' }).waitFor({ timeout: WAIT_MS });
    expect(readFileSync(path.join(program!.dataDir, 'bar.css'), 'utf8')).toBe('.bar { --bar-fg: #ff0000; }\n');
  });

  it('an imported font that would break out of the style sheet is not used', async () => {
    await openPage('bar', 'look');
    await settings.getByRole('button', { name: 'Импорт' }).click();
    await settings
      .locator('[data-field="import"]')
      .fill(JSON.stringify({ theme: { font: 'X\\"; } .bar { display: none } .y { --a: "' }, name: 'Злая' }));
    const mark = sent.length;
    await settings.getByRole('button', { name: 'Применить' }).click();
    expect(((await lastPatch(mark, 'the import')).bar_theme as { font: string }).font).toBe('system');
  });

  it('a saved preset is applied at once; deleting it while in use leaves an empty name and no reset link', async () => {
    await openPage('bar', 'look');
    await settings.getByRole('button', { name: 'Сохранить как пресет' }).click();
    const input = settings.locator('[data-field="preset-name"]');
    await expect.poll(() => input.evaluate((el) => el === document.activeElement)).toBe(true);
    await input.fill('  Вечер  ');
    const mark = sent.length;
    await input.press('Enter');
    const patch = await lastPatch(mark, 'the preset');
    const [preset] = (patch.bar_presets as { id: string; name: string }[]).slice(-1);
    expect(preset.name).toBe('Вечер');
    expect(preset.id).toMatch(/^u[0-9a-z]+$/);
    expect(patch.bar_theme).toMatchObject({ preset: preset.id, custom: false });
    const tile = settings.locator(`[data-preset="${preset.id}"]`);
    await expect.poll(() => tile.getAttribute('class')).toContain('marked');
    await expect.poll(() => settings.locator('[data-theme-status]').textContent()).toContain('Пресет Вечер');

    // A change, then the reset link brings the preset back.
    await settings.locator('[data-style="chips"]').click();
    await settings.getByRole('button', { name: 'Сбросить к «Вечер»' }).click();
    await expect.poll(() => tile.getAttribute('class')).toContain('marked');

    await tile.hover();
    const before = sent.length;
    await tile.getByRole('button', { name: 'Удалить пресет' }).click();
    expect(((await lastPatch(before, 'the deletion')).bar_presets as { id: string }[]).map((p) => p.id)).not.toContain(
      preset.id,
    );
    await expect.poll(() => settings.locator('[data-theme-status]').textContent()).toBe('Пресет ');
    await expect.poll(() => settings.getByRole('button', { name: /^Сбросить к/ }).count()).toBe(0);
  });

  it('a single-island style over a pinned bar advises floating, for the pinned monitors only', async () => {
    await openPage('bar', 'look');
    await expect.poll(() => settings.locator('[data-advice]').count()).toBe(0);
    await settings.locator('[data-style="notch"]').click();
    await settings.locator('[data-advice]').waitFor({ timeout: WAIT_MS });
    const mark = sent.length;
    await settings.getByRole('button', { name: 'Включить «Поверх окон»' }).click();
    expect((await lastPatch(mark, 'the modes')).bar_mode).toEqual({ '0,0': 'float', '1920,0': 'float' });
    await settings.locator('[data-advice]').waitFor({ state: 'detached', timeout: WAIT_MS });
  });

  it('the style sheet template comes back after two clicks', async () => {
    await openPage('bar', 'css');
    const reset = settings.getByRole('button', { name: 'Вернуть шаблон' });
    await reset.click();
    await settings.getByRole('button', { name: 'Точно? Нажмите ещё раз' }).click();
    await settings.locator('[data-note]', { hasText: 'Вернули шаблон' }).waitFor({ timeout: WAIT_MS });
    const text = await settings.locator('textarea[data-field="css"]').inputValue();
    expect(text).toContain('Kelvane');
    expect(readFileSync(path.join(program!.dataDir, 'bar.css'), 'utf8')).toBe(text);
  });

  it('Escape while typing keeps the window; Escape elsewhere closes it', async () => {
    await openPage('bar', 'look');
    await settings.getByRole('button', { name: 'Сохранить как пресет' }).click();
    const input = settings.locator('[data-field="preset-name"]');
    await input.focus();
    await input.press('Escape');
    await new Promise((r) => setTimeout(r, 300));
    expect(await screen.labels()).toContain('settings');
    await settings.locator('.settings-view h1').click();
    await settings.locator('body').press('Escape');
    await expect.poll(async () => (await screen.labels()).includes('settings'), { timeout: WAIT_MS }).toBe(false);
  });
});

describe('opening time', () => {
  // In a browser of its own without the routed bridge, which would add its own delay.
  it('prints how long the window takes from its page request to its first page', async () => {
    await screen.page.close();
    const plain = await browser!.newContext({ viewport: VIEWPORT });
    const fresh = await Screen.open(plain, program!);
    const frame = await openSettingsFrom(fresh);
    await frame.waitForFunction(() => window.__cvSettingsDrawn, undefined, { timeout: WAIT_MS });
    const t = await frame.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming;
      const view = performance.getEntriesByName('settings-view')[0]?.startTime ?? -1;
      return {
        html: Math.round(nav.responseEnd),
        view: Math.round(view),
        drawn: Math.round(window.__cvSettingsDrawn!),
      };
    });
    console.log(
      `[bench] settings window, ms after its page request: page ${t.html}, view code running ${t.view}, first page in the document ${t.drawn}`,
    );
    expect(t.drawn).toBeGreaterThan(0);
    await plain.close();
  });
});
