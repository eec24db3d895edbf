// Files dragged from another program's file window on the virtual screen onto a desktop item
// of the real program: the page under the pointer gets its web view's drag-and-drop events,
// marks the item and hands the paths to the item's drop handler (a folder copies them in, or
// moves them with Shift held).
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { centre, Desk, tile } from './desk-support';

let desk: Desk;
let documents: string;
const file = (name: string) => desk.file(name);

beforeAll(async () => {
  // A file window of another program on the second monitor lists the Documents folder (in the
  // stand-in's own root: it moves no file outside it).
  const root = mkdtempSync(path.join(tmpdir(), 'kve-'));
  documents = path.join(root, 'sim', 'Users', 'user', 'Документы');
  mkdirSync(documents, { recursive: true });
  for (const name of ['план.txt', 'смета.txt']) writeFileSync(path.join(documents, name), name);
  const windows = [{ class: 'CabinetWClass', title: 'Документы', folder: documents, rect: [3400, 700, 4100, 1200] }];
  mkdirSync(path.join(root, 'sim'), { recursive: true });
  writeFileSync(path.join(root, 'sim', 'windows.json'), JSON.stringify({ windows }));
  desk = await Desk.open({ files: ['Альфа.txt'], folders: ['Проекты'], root });
});

afterAll(async () => {
  await desk?.close();
});

describe('files dropped on the icon grid', () => {
  it('a file dragged from the file window onto a folder tile is copied in, and moved with Shift', async () => {
    const target = tile(desk.d0, file('Проекты'));
    await target.waitFor();
    const rowOf = (name: string) =>
      desk.screen.page.locator(`.window.foreign .file[data-path="${path.join(documents, name)}"]`);
    await rowOf('план.txt').waitFor();
    await desk.drag(await centre(rowOf('план.txt')), await centre(target), async () => {
      await expect.poll(() => target.getAttribute('class')).toContain('drop');
      await desk.shot('file-drag');
    });
    await expect.poll(() => existsSync(path.join(file('Проекты'), 'план.txt'))).toBe(true);
    expect(existsSync(path.join(documents, 'план.txt'))).toBe(true);
    await expect.poll(() => target.getAttribute('class')).not.toContain('drop');

    await desk.screen.page.keyboard.down('Shift');
    try {
      // Held over the tile until it shows it takes the drop, as a hand would.
      await desk.drag(await centre(rowOf('смета.txt')), await centre(target), () =>
        expect.poll(() => target.getAttribute('class')).toContain('drop'),
      );
      await expect.poll(() => existsSync(path.join(file('Проекты'), 'смета.txt'))).toBe(true);
    } finally {
      await desk.screen.page.keyboard.up('Shift');
    }
    expect(existsSync(path.join(documents, 'смета.txt'))).toBe(false);
  });
});
