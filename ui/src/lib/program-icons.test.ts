import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { setTransport } from './shell/transport';
import { FakeTransport } from '../test/fake-transport';
import { resetFileIconCache } from './file-icons';
import { programIcons } from './program-icons.svelte';

let fake: FakeTransport;

beforeEach(() => {
  fake = new FakeTransport('popup-0');
  fake.replies.set('file_icon', (args) => {
    if ((args as { path: string }).path.endsWith('none.exe')) throw 'no icon';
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

it('asks each path once at its size, a miss included, and shows what arrives', async () => {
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
