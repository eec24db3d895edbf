// The setup program on the stand-in desktop: its window, the page's screens and element
// ids, the start button by installed version, the choices it sends, the pacing of the
// progress screen, error and retry, the uninstall texts and the window's own buttons.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type BrowserContext, type Frame } from 'playwright-core';
import { CHROMIUM_WINDOWS_FONTS, repo, waitUntil } from './program-support';
import { openSetupScreen, recordRequests, SetupProgram } from './setup-support';

// Globals of the setup page, for code that runs inside it.
declare const info: { mode: string };
declare function initUninstall(): void;

const looks = JSON.parse(readFileSync(path.join(repo, 'ui/src/lib/looks.json'), 'utf8'));

let context: BrowserContext;
let profile: string;
const running: SetupProgram[] = [];

beforeAll(async () => {
  profile = mkdtempSync(path.join(tmpdir(), 'kvs-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    ...CHROMIUM_WINDOWS_FONTS,
    viewport: { width: 1600, height: 900 },
  });
});
afterAll(async () => {
  await context?.close();
  rmSync(profile, { recursive: true, force: true });
});
afterEach(async () => {
  for (const p of running.splice(0)) await p.stop();
  for (const page of context.pages()) await page.close();
});

async function start(options: Parameters<typeof SetupProgram.start>[0] = {}) {
  const program = await SetupProgram.start(options);
  running.push(program);
  return program;
}

async function text(frame: Frame, selector: string): Promise<string> {
  return (await frame.locator(selector).textContent()) ?? '';
}

/** Times (ms since the call) at which pv2 gains each progress class, and the fill width then. */
async function watchProgress(frame: Frame) {
  await frame.evaluate(() => {
    const w = window as unknown as { __marks: Record<string, { t: number; fill: string }> };
    w.__marks = {};
    const t0 = performance.now();
    const pv2 = document.getElementById('pv2')!;
    const fill = document.getElementById('fill')!;
    new MutationObserver(() => {
      for (const c of ['s1', 's2', 's3', 'done'])
        if (pv2.classList.contains(c) && !(c in w.__marks))
          w.__marks[c] = { t: performance.now() - t0, fill: fill.style.width };
    }).observe(pv2, { attributes: true, attributeFilter: ['class'] });
    const err = document.getElementById('error')!;
    new MutationObserver(() => {
      if (err.classList.contains('active') && !('error' in w.__marks))
        w.__marks.error = { t: performance.now() - t0, fill: fill.style.width };
    }).observe(err, { attributes: true, attributeFilter: ['class'] });
  });
  return () =>
    frame.evaluate(() => (window as unknown as { __marks: Record<string, { t: number; fill: string }> }).__marks);
}

describe('the setup program', () => {
  it('opens its hidden window, which the page shows once ready', async () => {
    const program = await start({ env: { KELVANE_SETUP_DRY: '' } });
    const { page, frame, timing } = await openSetupScreen(context, program);
    // The program's part of start-up: serving its page, then the page's way to showing
    // its window once a browser asks for it (the browser's own start is not counted).
    console.log(
      `[setup] start to serving ${timing.serving} ms, page request to shown ${timing.pageToShow} ms, ` +
        `together ${timing.serving + timing.pageToShow} ms (target < 300 ms)`,
    );
    const box = page.locator('.window.view[data-label="main"]');
    const rect = await box.boundingBox();
    expect(rect).not.toBeNull();
    // 1000 x 640 at scale 1, in the screen's own scale
    expect(Math.round((rect!.width / rect!.height) * 100)).toBe(Math.round((1000 / 640) * 100));
    expect(await frame.title()).toBe('Установка Kelvane');
    expect(await frame.evaluate(() => document.documentElement.lang)).toBe('ru');
    expect(await text(frame, '#tb-title')).toBe('Установка Kelvane');
    expect(await frame.locator('[data-kelvane-drag-region]').count()).toBe(1);
    // the icon step asked for the program's icon group at twice the standard icon width
    const load = program.calls().find((c) => c.name === 'LoadImageW');
    expect(load?.args).toEqual(['32512', '64', '64', String(0x8000)]);
    // the screens and the elements the page works with
    const ids = await frame.evaluate(() => [...document.querySelectorAll('section.screen')].map((s) => s.id));
    expect(ids).toEqual(['welcome', 'customize', 'remove', 'installing', 'error']);
    for (const id of [
      'min',
      'close',
      'start',
      'meta',
      'pv',
      'pv-name',
      'pv-hint',
      'styles',
      'acc-name',
      'accents',
      'icons',
      'autostart',
      'back',
      'install',
      'pv3',
      'un-cap',
      'wipe',
      'keep',
      'do-remove',
      'pv2',
      'stage-text',
      'fill',
      'steps',
      'fin-title',
      'fin-text',
      'fin-close',
      'launch',
      'err-title',
      'err',
      'classic',
      'retry',
    ])
      expect(await frame.locator(`#${id}`).count(), id).toBe(1);
    expect(await text(frame, '#start')).toBe('Начать');
    expect(await text(frame, '#meta')).toBe('Версия 0.1.0 · Windows 10 и 11');
    expect(await text(frame, '#fin-text')).toBe(
      'Kelvane 0.1.0 установлена. Её значок — в трее у часов: по клику откроются настройки.',
    );
    expect(await frame.locator('.chip').allTextContents()).toEqual([
      'Бар с келване',
      'Виджеты',
      'Значки и папки',
      'Музыка',
      'Лимиты Claude и Codex',
    ]);
    await page.screenshot({ path: path.join(repo, 'test-results/setup-welcome.png') });
  });

  it('draws the virtual screen once when its connection brings the desktop the page came with', async () => {
    const program = await start();
    const { page } = await openSetupScreen(
      context,
      program,
      (p) =>
        void p.addInitScript(() => {
          if (location.pathname !== '/screen') return;
          const w = window as unknown as { __firstFrame?: string; __removedBeforeReady?: number };
          const Socket = window.WebSocket;
          window.WebSocket = class extends Socket {
            constructor(url: string | URL, protocols?: string | string[]) {
              super(url, protocols);
              this.addEventListener('message', (e) => (w.__firstFrame ??= String(e.data)));
            }
          };
          // Monitor boxes taken out before the page first counts as ready: a second drawing.
          let ready = false;
          w.__removedBeforeReady = 0;
          new MutationObserver((records) => {
            for (const r of records) {
              if (r.type === 'attributes' && (r.target as HTMLElement).dataset.ready === 'true') ready = true;
              if (ready) continue;
              for (const n of r.removedNodes)
                if ((n as HTMLElement).classList?.contains('monitor')) w.__removedBeforeReady!++;
            }
          }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-ready'] });
        }),
    );
    const seen = await page.evaluate(() => {
      const w = window as unknown as { __firstFrame?: string; __removedBeforeReady?: number };
      return {
        sameState:
          w.__firstFrame === document.querySelector('meta[name="kelvane-screen-state"]')?.getAttribute('content'),
        removed: w.__removedBeforeReady,
        monitors: document.querySelectorAll('.monitor').length,
      };
    });
    // Nothing changed on the desktop between serving the page and accepting its connection.
    expect(seen.sameState).toBe(true);
    expect(seen.removed).toBe(0);
    expect(seen.monitors).toBe(1);
  });

  it('compares versions by their first three numbers', async () => {
    const program = await start();
    const { frame } = await openSetupScreen(context, program);
    const cases: [string, string, number][] = [
      ['0.1.0', '0.1', 0],
      ['0.1', '0.1.0', 0],
      ['0.1.0', '0.0.9', 1],
      ['0.1.0', '0.2.0', -1],
      ['1.2.3', '1.2.3.9', 0],
      ['0.10.0', '0.9.0', 1],
      ['0.1.x', '0.1.0', 0],
      ['', '0.0.0', 0],
      ['2', '1.9.9', 1],
    ];
    for (const [a, b, sign] of cases) {
      const got = await frame.evaluate(
        ([x, y]) => (window as unknown as { verCmp(a: string, b: string): number }).verCmp(x, y),
        [a, b],
      );
      expect(Math.sign(got), `${a} vs ${b}`).toBe(sign);
    }
  });

  it("writes the preview's clock as the browser's ru-RU formatting does", async () => {
    const program = await start();
    const { frame } = await openSetupScreen(context, program);
    // Every weekday and month, midnight, single digits and the last minute of a day.
    const moments = [
      ...Array.from({ length: 12 }, (_, m) => [2026, m, 1 + m * 2, 9, 5]),
      ...Array.from({ length: 7 }, (_, d) => [2026, 11, 14 + d, d * 3, d * 9]),
      [2027, 0, 1, 0, 0],
      [2026, 11, 31, 23, 59],
    ];
    const rows = await frame.evaluate((list) => {
      const clock = (window as unknown as { clockTexts(d: Date): { time: string; date: string } }).clockTexts;
      return list.map(([y, mo, d, h, mi]) => {
        const at = new Date(y, mo, d, h, mi);
        return {
          got: clock(at),
          want: {
            time: at.toLocaleTimeString('ru-RU', { hour: '2-digit', minute: '2-digit' }),
            date: at.toLocaleDateString('ru-RU', { weekday: 'short', day: 'numeric', month: 'long' }),
          },
        };
      });
    }, moments);
    for (const [i, r] of rows.entries()) expect(r.got, moments[i].join('-')).toEqual(r.want);
    expect(await text(frame, '#pv .bigclock .clock-t')).toMatch(/^\d\d:\d\d$/);
  });

  it('labels the start button by the installed version', async () => {
    const cases: { installed: string; label: string }[] = [
      { installed: '0.1', label: 'Переустановить' },
      { installed: '0.0.9', label: 'Обновить до 0.1.0' },
      { installed: '"0.2.0" ', label: 'Установить 0.1.0' },
    ];
    for (const c of cases) {
      const program = await start({ uninstall: { DisplayVersion: c.installed } });
      const { frame } = await openSetupScreen(context, program);
      expect(await text(frame, '#start')).toBe(c.label);
      const shown = c.installed.replace(/["\s]/g, '');
      expect(await text(frame, '#meta')).toBe(`Версия 0.1.0 · Windows 10 и 11 · сейчас установлена ${shown}`);
      expect(await text(frame, '#fin-text')).toBe('Kelvane 0.1.0 на месте, ваши настройки сохранены.');
      await program.stop();
      running.splice(running.indexOf(program), 1);
    }
  });

  it('offers the six looks and five accents of the shared tables and sends the choices', async () => {
    const program = await start({ env: { KELVANE_SETUP_DRY: '' } });
    let sent: { cmd: string; args: unknown }[] = [];
    const { frame } = await openSetupScreen(context, program, (page) => (sent = recordRequests(page)));
    await frame.locator('#start').click();
    await frame.locator('#customize.active').waitFor();
    const presets = await frame.locator('#styles .preset').allTextContents();
    expect(presets).toEqual(['Оникс', 'Вырез', 'Капля', 'Графит', 'Бумага', 'Капсулы']);
    const accentTitles = await frame
      .locator('#accents .accent')
      .evaluateAll((els) => els.map((e) => e.getAttribute('title')));
    expect(accentTitles).toEqual(looks.accents.map((a: { name: string }) => a.name));
    expect(await text(frame, '#acc-name')).toBe('Небо');
    expect(await text(frame, '#pv-name')).toBe('Оникс');
    expect(await text(frame, '#pv-hint')).toBe('Тёмные келване: рабочие столы, время и система по краям');
    expect(await frame.locator('#icons').getAttribute('aria-checked')).toBe('true');
    expect(await frame.locator('#autostart').getAttribute('aria-checked')).toBe('true');

    await frame.locator('#styles .preset[data-id="graphite"]').click();
    expect(await text(frame, '#pv-hint')).toBe('Сплошная полоса от края до края, как панель задач');
    expect(await frame.locator('#pv').getAttribute('data-style')).toBe('solid');
    await frame.locator('#accents .accent[data-id="peach"]').click();
    expect(await text(frame, '#acc-name')).toBe('Персик');
    expect(
      await frame.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim()),
    ).toBe('#fdba74');
    await frame.locator('#icons').click();
    expect(await frame.locator('#pv').evaluate((e) => e.classList.contains('plain'))).toBe(true);
    await frame.locator('#back').click();
    await frame.locator('#welcome.active').waitFor();
    await frame.locator('#start').click();
    await frame.locator('#customize.active').waitFor();
    await frame.locator('#install').click();
    await frame.locator('#installing.done').waitFor({ timeout: 15_000 });

    const install = sent.filter((r) => r.cmd === 'install');
    expect(install).toHaveLength(1);
    const theme = {
      ...looks.theme_defaults,
      ...looks.presets.find((p: { id: string }) => p.id === 'graphite').changes,
    };
    expect(install[0].args).toEqual({
      choices: {
        desk_icons: false,
        autostart: true,
        accent: 'peach',
        bar_theme: { ...theme, preset: 'graphite', custom: false },
      },
    });
    expect(Object.keys((install[0].args as { choices: { bar_theme: object } }).choices.bar_theme).slice(-2)).toEqual([
      'preset',
      'custom',
    ]);
  });

  it('skips the look screen for existing settings and sends no choices', async () => {
    const program = await start({
      env: { KELVANE_SETUP_DRY: '' },
      settings: { Kelvane: JSON.stringify({ accent: 'rose', desk_icons: false, bar_theme: { preset: 'paper' } }) },
    });
    let sent: { cmd: string; args: unknown }[] = [];
    const { frame } = await openSetupScreen(context, program, (page) => (sent = recordRequests(page)));
    expect(await text(frame, '#start')).toBe('Установить');
    expect(
      await frame.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim()),
    ).toBe('#fda4af');
    await frame.locator('#start').click();
    await frame.locator('#installing.active').waitFor();
    expect(await frame.locator('#pv2').getAttribute('data-style')).toBe('chips');
    expect(await frame.locator('#pv2').evaluate((e) => e.classList.contains('plain'))).toBe(true);
    await waitUntil('the install request', () => sent.find((r) => r.cmd === 'install'));
    expect(sent.find((r) => r.cmd === 'install')!.args).toEqual({ choices: null });
  });

  it('counts desk_icons null or missing as on', async () => {
    for (const settings of [{ accent: 'mint', desk_icons: null }, { accent: 'mint' }]) {
      const program = await start({ settings: { Kelvane: JSON.stringify(settings) } });
      const { frame } = await openSetupScreen(context, program);
      expect(await frame.locator('#pv2').evaluate((e) => e.classList.contains('plain'))).toBe(false);
      expect(await text(frame, '#acc-name')).toBe('Мята');
      await program.stop();
      running.splice(running.indexOf(program), 1);
    }
  });

  it('holds every stage for its least time and fills the bar to its mark', async () => {
    // KELVANE_SETUP_SCREEN=customize opens the look screen 300 ms after the window is shown.
    const program = await start({ env: { KELVANE_SETUP_DRY: '', KELVANE_SETUP_SCREEN: 'customize' } });
    const { frame } = await openSetupScreen(context, program);
    await frame.locator('#customize.active').waitFor();
    const marks = await watchProgress(frame);
    await frame.locator('#install').click();
    await frame.locator('#installing.done').waitFor({ timeout: 15_000 });
    const m = await marks();
    // Dry stages come at about 0, 0.6 and 2.4 s: the page shows them no faster than
    // 1100, 1500 and 1300 ms apart, and the finish 450 ms after the last hold.
    expect(m.s2.t - m.s1.t).toBeGreaterThanOrEqual(1100 - 20);
    expect(m.s3.t - m.s2.t).toBeGreaterThanOrEqual(1500 - 20);
    expect(m.done.t - m.s3.t).toBeGreaterThanOrEqual(1300 + 450 - 20);
    expect([m.s1.fill, m.s2.fill, m.s3.fill, m.done.fill]).toEqual(['30%', '70%', '92%', '100%']);
    expect(await frame.locator('#steps li.done').count()).toBe(3);
    expect(await text(frame, '#stage-text')).toBe('Применяю оформление…');
    expect(await frame.locator('#close').isDisabled()).toBe(false);
  });

  it('shows the error text, ignores a second start while running, and retries', async () => {
    // With no temporary folder the packaged installer cannot be unpacked: the install ends
    // at its first stage with an error.
    const program = await start({ env: { TMPDIR: path.join(tmpdir(), 'kvs-no-such-folder', 'tmp') } });
    let sent: { cmd: string; args: unknown }[] = [];
    const { frame } = await openSetupScreen(context, program, (page) => (sent = recordRequests(page)));
    await frame.locator('#start').click();
    await frame.locator('#customize.active').waitFor();
    const marks = await watchProgress(frame);
    // While the flow runs the close button does nothing and a second start is ignored
    // (all in one task of the page, so the flow is surely still running).
    const closeDisabled = await frame.evaluate(() => {
      document.getElementById('install')!.click();
      document.getElementById('install')!.click();
      (window as unknown as { runInstall(): void }).runInstall();
      document.getElementById('close')!.click();
      return (document.getElementById('close') as HTMLButtonElement).disabled;
    });
    expect(closeDisabled).toBe(true);
    await frame.locator('#error.active').waitFor({ timeout: 15_000 });
    expect(sent.filter((r) => r.cmd === 'install')).toHaveLength(1);
    const err = await text(frame, '#err');
    expect(err.length).toBeGreaterThan(0);
    expect(err).toMatch(/^Не удалось распаковать установщик: ./);
    expect(await text(frame, '#err-title')).toBe('Не получилось установить');
    expect(await frame.locator('#close').isDisabled()).toBe(false);
    // the error came before the first stage was shown: no stage was shown at all
    const m = await marks();
    expect(m.s1).toBeUndefined();

    await frame.locator('#retry').click();
    await frame.locator('#installing.active').waitFor();
    await frame.locator('#error.active').waitFor({ timeout: 15_000 });
    expect(sent.filter((r) => r.cmd === 'install')).toHaveLength(2);

    await frame.locator('#classic').click();
    await waitUntil('Explorer started with the download page', () =>
      program.calls().find((c) => c.name === 'CreateProcessW' && c.args[0]?.includes('/download.html')),
    );
    expect(program.ended()).toBe(false);
  });

  it('turns into the uninstaller for mode uninstall, with its texts', async () => {
    const program = await start({
      settings: { Kelvane: JSON.stringify({ accent: 'violet', bar_theme: { preset: 'notch' } }) },
      uninstall: { DisplayVersion: '0.1.0' },
    });
    const { frame } = await openSetupScreen(context, program);
    // The uninstaller build reports mode "uninstall"; the page is the same file.
    await frame.evaluate(() => {
      info.mode = 'uninstall';
      initUninstall();
    });
    await frame.locator('#remove.active').waitFor();
    expect(await frame.title()).toBe('Удаление Kelvane');
    expect(await text(frame, '#tb-title')).toBe('Удаление Kelvane');
    expect(await text(frame, '#un-cap')).toBe('Kelvane 0.1.0 · Вырез, акцент «лаванда»');
    expect(await text(frame, '#fin-title')).toBe('Kelvane удалена');
    expect(await text(frame, '#err-title')).toBe('Не получилось удалить');
    expect(await text(frame, '#classic')).toBe('Обычное удаление');
    expect(await frame.locator('#launch').isHidden()).toBe(true);
    expect(await frame.locator('#steps li').allTextContents()).toEqual(['Закрытие', 'Возврат Windows', 'Уборка']);
    expect(await frame.locator('#wipe').getAttribute('aria-checked')).toBe('false');
    expect(await text(frame, '#fin-text')).toBe(
      'Панель задач и значки Windows на месте, а настройки сохранены: если вернётесь, всё будет как было.',
    );
    await frame.locator('#wipe').click();
    expect(await text(frame, '#fin-text')).toBe('Панель задач и значки Windows на месте. Спасибо, что попробовали.');
  });

  it('minimises, drags and closes its own window, and nothing else', async () => {
    const program = await start();
    const { page, frame } = await openSetupScreen(context, program);
    const call = (cmd: string) =>
      frame.evaluate(
        (c) =>
          (window as unknown as { __KELVANE__: { core: { invoke(c: string): Promise<unknown> } } }).__KELVANE__.core
            .invoke(c)
            .then(
              () => 'ok',
              (e) => `refused: ${e}`,
            ),
        cmd,
      );
    expect(await call('plugin:window|start_dragging')).toBe('ok');
    for (const cmd of ['plugin:window|hide', 'plugin:window|set_focus', 'plugin:window|toggle_maximize'])
      expect(await call(cmd)).toMatch(/^refused: .*not allowed/);
    // the program's own commands pass whatever the table says
    expect(await call('info')).toBe('ok');

    await frame.locator('#min').click();
    await page.locator('.window.view[data-label="main"].hidden').waitFor({ state: 'attached' });
    // Closing the window ends the program. The page may go with its window before the call
    // answers, so the program's exit is what tells.
    const ended = new Promise<number | null>((r) => program.proc.once('exit', (code) => r(code)));
    void frame
      .evaluate(() =>
        (
          window as unknown as { __KELVANE__: { window: { getCurrentWindow(): { close(): Promise<void> } } } }
        ).__KELVANE__.window
          .getCurrentWindow()
          .close()
          .catch(() => {}),
      )
      .catch(() => {});
    expect(await ended).toBe(0);
  });
});
