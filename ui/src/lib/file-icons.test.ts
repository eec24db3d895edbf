import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { setTransport } from './shell/transport';
import { FakeTransport } from '../test/fake-transport';
import { fileIconUrl, resetFileIconCache } from './file-icons';
import { programIcons } from './program-icons.svelte';

let fake: FakeTransport;
let answers: ('png' | 'fail')[];

beforeEach(() => {
  fake = new FakeTransport('desktop-0');
  answers = [];
  fake.replies.set('file_icon', () => {
    if (answers.shift() === 'fail') throw 'no icon';
    return new Uint8Array([0x89, 0x50]).buffer;
  });
  setTransport(fake);
  resetFileIconCache();
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:${fake.requests.length}`);
});

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

it('asks once per size and path, and again when forced', async () => {
  answers = ['png', 'png', 'png'];
  const a = await fileIconUrl('C:\\a.exe', 16);
  expect(await fileIconUrl('C:\\a.exe', 16)).toBe(a);
  await fileIconUrl('C:\\a.exe', 24);
  await fileIconUrl('C:\\a.exe', 16, true);
  expect(fake.sent('file_icon').map((r) => r.args)).toEqual([
    { path: 'C:\\a.exe', size: 16 },
    { path: 'C:\\a.exe', size: 24 },
    { path: 'C:\\a.exe', size: 16 },
  ]);
  expect(await fileIconUrl('C:\\b.exe')).not.toBeNull(); // size 32 by default
  expect(fake.sent('file_icon').at(-1)!.args).toEqual({ path: 'C:\\b.exe', size: 32 });
});

it('keeps a failure like an image: asked for once, and again only when forced', async () => {
  answers = ['fail', 'png'];
  expect(await fileIconUrl('/p/none.lnk', 48)).toBeNull();
  expect(await fileIconUrl('/p/none.lnk', 48)).toBeNull();
  expect(await fileIconUrl('/p/none.lnk', 48)).toBeNull();
  expect(fake.sent('file_icon')).toHaveLength(1);
  expect(await fileIconUrl('/p/none.lnk', 48, true)).toBe('blob:2');
  expect(await fileIconUrl('/p/none.lnk', 48)).toBe('blob:2');
  expect(fake.sent('file_icon')).toHaveLength(2);
});

it('gives a list of programs each icon once, a miss included, and shows what arrives', async () => {
  answers = ['png', 'fail', 'png'];
  const icons = programIcons(24);
  icons.want(['C:\\a.exe', 'C:\\none.exe', 'C:\\a.exe']);
  expect(icons.get('C:\\a.exe')).toBeUndefined();
  await expect.poll(() => icons.get('C:\\a.exe')).toMatch(/^blob:/);
  icons.want(['C:\\none.exe', 'C:\\a.exe', 'C:\\b.exe']);
  await expect.poll(() => icons.get('C:\\b.exe')).toMatch(/^blob:/);
  expect(icons.get('C:\\none.exe')).toBeUndefined();
  expect(fake.sent('file_icon').map((r) => r.args)).toEqual([
    { path: 'C:\\a.exe', size: 24 },
    { path: 'C:\\none.exe', size: 24 },
    { path: 'C:\\b.exe', size: 24 },
  ]);
});
