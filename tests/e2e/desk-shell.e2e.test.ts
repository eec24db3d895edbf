// The shell's own menu and open dialog of a desktop item, through the real program: a desktop
// page asks for the Explorer menu at a point of a scaled second monitor, the menu shows on
// the virtual screen there, the rename entry chosen on the screen comes back to that page
// only; the cover dialog shows on the screen and its answer is copied into the faces folder.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { chromium, type Browser, type BrowserContext } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BridgeClient, CHROMIUM, Program, Screen, waitUntil, type BridgeEvent, type MonitorSpec } from './program-support';

const MONITORS: MonitorSpec[] = [
  { x: 0, y: 0, width: 1920, height: 1080, scale: 1, taskbar: 'bottom' },
  { x: 1920, y: 0, width: 2560, height: 1440, scale: 1.25, taskbar: 'none' },
];
const SHOTS = process.env.KELVANE_E2E_SHOTS ?? '';

let browser: Browser | undefined;
let context: BrowserContext;
const running: Program[] = [];

beforeAll(async () => {
  browser = await chromium.launch(CHROMIUM);
  context = await browser.newContext({ viewport: { width: 1600, height: 900 } });
});

afterAll(async () => {
  await browser?.close();
  await Promise.all(running.map((p) => p.stop()));
});

function ok(reply: unknown): unknown {
  expect(reply).toHaveProperty('ok');
  return (reply as { ok: unknown }).ok;
}

async function eventsNamed(client: BridgeClient, label: string, name: string): Promise<unknown[]> {
  return (await client.events(label)).filter((e: BridgeEvent) => e.event === name).map((e) => e.payload);
}

describe('the shell menu and the cover dialog on the virtual screen', () => {
  it('shows the menu where asked, hands the rename back to the page and copies the picked cover', async () => {
    const program = await Program.start({ monitors: MONITORS });
    running.push(program);
    const desktop = path.join(program.root, 'sim', 'Users', 'user', 'Desktop');
    mkdirSync(desktop, { recursive: true });
    const item = path.join(desktop, 'Отчёт.txt');
    writeFileSync(item, 'report');

    const screen = await Screen.open(context, program);
    const client = await BridgeClient.open(context, program);
    for (const label of ['desktop-0', 'desktop-1']) await client.connect(label, await screen.viewPath(label));

    // A point on the second monitor, in physical pixels.
    expect(ok(await client.request('desktop-1', 'desk_shell_menu', { id: item, x: 2300, y: 400, extended: false }))).toBeNull();
    const menu = screen.page.locator('#shell-menu');
    await menu.waitFor({ timeout: 15000 });
    expect(await menu.getAttribute('data-x')).toBe('2300');
    expect(await menu.getAttribute('data-y')).toBe('400');
    // Drawn inside the second monitor's box on the screen.
    const monitorBox = await screen.page.locator('.monitor[data-index="1"]').boundingBox();
    const menuBox = await menu.boundingBox();
    expect(monitorBox && menuBox).toBeTruthy();
    expect(menuBox!.x).toBeGreaterThan(monitorBox!.x);
    expect(menuBox!.y).toBeGreaterThanOrEqual(monitorBox!.y);
    if (SHOTS) await screen.page.screenshot({ path: path.join(SHOTS, 'desk-shell-menu.png') });

    await menu.getByRole('menuitem', { name: 'Переименовать' }).click();
    await waitUntil('the rename event', async () => (await eventsNamed(client, 'desktop-1', 'desk:rename-item')).length > 0);
    expect(await eventsNamed(client, 'desktop-1', 'desk:rename-item')).toEqual([item]);
    expect(await eventsNamed(client, 'desktop-0', 'desk:rename-item')).toEqual([]);
    await menu.waitFor({ state: 'detached' });
    expect(existsSync(item)).toBe(true);

    // Escape dismisses a menu: nothing is invoked, nothing comes back.
    ok(await client.request('desktop-1', 'desk_shell_menu', { id: item, x: 2400, y: 500, extended: false }));
    await menu.waitFor();
    await screen.page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(await eventsNamed(client, 'desktop-1', 'desk:rename-item')).toHaveLength(1);

    // The cover dialog waits for its answer on the screen.
    const picture = path.join(desktop, 'Обложка.PNG');
    writeFileSync(picture, 'png bytes');
    const reply = client.request('desktop-1', 'desk_pick_face');
    const dialog = screen.page.locator('#open-dialog');
    await dialog.waitFor({ timeout: 15000 });
    await expect.poll(() => dialog.locator('.title').textContent()).toBe('Обложка папки');
    await dialog.locator('input[name="path"]').fill(picture);
    if (SHOTS) await screen.page.screenshot({ path: path.join(SHOTS, 'desk-shell-dialog.png') });
    await dialog.getByRole('button', { name: 'Открыть' }).click();
    const face = ok(await reply) as string;
    expect(path.dirname(face)).toBe(path.join(program.dataDir, 'faces'));
    expect(face.endsWith('.png')).toBe(true);
    expect(readFileSync(face, 'utf8')).toBe('png bytes');
    await dialog.waitFor({ state: 'detached' });
  });
});
