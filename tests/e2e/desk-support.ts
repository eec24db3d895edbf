// What the icon grid's tests share: the real program on two stand-in monitors (the second at
// 125 %) with real files on its stand-in Desktop, the virtual screen in a real browser, and
// the real mouse of that screen.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { chromium, type Browser, type Frame, type Locator } from 'playwright-core';
import { CHROMIUM, Program, Screen, waitUntil, type MonitorSpec } from './program-support';

const MONITORS: MonitorSpec[] = [
  { x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' },
  { x: 1920, y: 0, width: 2560, height: 1440, scale: 1.25, taskbar: 'none' },
];
const SHOTS = process.env.KELVANE_E2E_SHOTS ?? '/tmp';

type Point = { x: number; y: number };

/** A desktop item's tile in a monitor's desktop frame. */
export const tile = (frame: Frame, id: string) => frame.locator(`.cell[data-id="${id}"]`);

/** The centre of an element; the screen draws other programs' windows afresh with each state. */
export async function centre(l: Locator): Promise<Point> {
  const b = await waitUntil('a drawn element', () => l.boundingBox().catch(() => null));
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

export class Desk {
  private constructor(
    readonly program: Program,
    readonly browser: Browser,
    readonly screen: Screen,
    /** The desktop frames of the first and the second monitor. */
    readonly d0: Frame,
    readonly d1: Frame,
  ) {}

  /**
   * Starts the program (in `root` when given, which the caller may have prepared), puts
   * `files` (each holding its own name) and the empty `folders` on its Desktop, and opens the
   * screen once the first monitor shows every file.
   */
  static async open(options: { files: string[]; folders?: string[]; root?: string }): Promise<Desk> {
    const program = await Program.start({ monitors: MONITORS, root: options.root });
    let browser: Browser | undefined;
    try {
      const desktop = path.join(program.sim, 'Users', 'user', 'Desktop');
      mkdirSync(desktop, { recursive: true });
      for (const name of options.files) writeFileSync(path.join(desktop, name), name);
      for (const name of options.folders ?? []) mkdirSync(path.join(desktop, name));
      browser = await chromium.launch(CHROMIUM);
      const context = await browser.newContext({ viewport: { width: 2400, height: 1100 } });
      const screen = await Screen.open(context, program);
      const d0 = await screen.readyFrame('desktop-0');
      const d1 = await screen.readyFrame('desktop-1');
      for (const name of options.files) await tile(d0, path.join(desktop, name)).waitFor({ timeout: 30_000 });
      return new Desk(program, browser, screen, d0, d1);
    } catch (e) {
      await browser?.close();
      await program.stop();
      throw e;
    }
  }

  async close(): Promise<void> {
    await this.browser.close();
    await this.program.stop();
  }

  /** The path of a file on the stand-in Desktop, which is also its tile's id. */
  file(name: string): string {
    return path.join(this.program.sim, 'Users', 'user', 'Desktop', name);
  }

  /** A drag with the real mouse in small steps, as a hand moves it; `mid` runs before the release. */
  async drag(from: Point, to: Point, mid?: () => Promise<void>): Promise<void> {
    const mouse = this.screen.page.mouse;
    await mouse.move(from.x, from.y);
    await mouse.down();
    await mouse.move(from.x + 4, from.y + 4, { steps: 2 });
    await mouse.move(to.x, to.y, { steps: 12 });
    await mid?.();
    await mouse.up();
  }

  /** The whole screen, and the first monitor's icon column close up. */
  async shot(name: string): Promise<void> {
    await this.screen.page.screenshot({ path: path.join(SHOTS, `desk-grid-${name}.png`) });
    await this.screen.page.screenshot({
      path: path.join(SHOTS, `desk-grid-${name}-close.png`),
      clip: { x: 0, y: 140, width: 560, height: 460 },
    });
  }
}
