import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { setTransport } from '../../../lib/shell/transport';
import { initSettings } from '../../../lib/settings.svelte';
import { FakeTransport, flush } from '../../../test/fake-transport';
import FolderBox from './FolderBox.svelte';
import FolderStyleEditor from './FolderStyleEditor.svelte';
import type { FolderStyle } from '../../../lib/payloads';

const fake = new FakeTransport('desktop-0');

beforeAll(async () => {
  setTransport(fake);
  fake.replies.set('hub_get', () => null);
  fake.replies.set('file_icon', () => new ArrayBuffer(4));
  initSettings();
  await flush();
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:face' }));
});
afterAll(() => vi.unstubAllGlobals());
beforeEach(() => {
  fake.requests.length = 0;
  fake.emit('settings', {});
});

describe('FolderBox', () => {
  it('a folder without style follows the common look from the settings', async () => {
    fake.emit('settings', { folder_look: { preview: 'stack' } });
    const { container } = render(FolderBox, { icons: ['a', 'b', 'c', 'd'], count: 4 });
    await flush();
    expect(container.querySelector('.box.stack')).not.toBeNull();
    expect(container.querySelectorAll('.card')).toHaveLength(3);
    expect(container.querySelector('.badge')!.textContent).toBe('4');
  });

  it.each([
    ['a program as cover: its 48 px icon', 'C:\\Apps\\game.exe', 48, false],
    ['a picture as cover: 96 px, filling the box', 'C:\\Pics\\cat.JPG', 96, true],
  ])('%s', async (_n, value, size, photo) => {
    const style: FolderStyle = { face: { kind: 'image', value }, count: false };
    const { container } = render(FolderBox, { icons: [], count: 2, style });
    await flush();
    expect(fake.sent('file_icon').map((r) => r.args)).toEqual([{ path: value, size }]);
    expect(container.querySelector('.box')!.classList.contains('photo')).toBe(photo);
    expect(container.querySelector('img.pic')).not.toBeNull();
    expect(container.querySelector('.badge')).toBeNull();
  });

  it('the settings preview tiles pass the common look directly', () => {
    const { container } = render(FolderBox, { icons: [], count: 7, common: { preview: 'tile', tint: '#112233' } });
    const box = container.querySelector('.box.tile') as HTMLElement;
    expect(box.style.getPropertyValue('--t')).toBe('#112233');
    expect(container.querySelector('.badge')!.textContent).toBe('7');
  });
});

describe('FolderStyleEditor', () => {
  function open(style: FolderStyle | undefined, apps = 3) {
    const onchange = vi.fn();
    const view = render(FolderStyleEditor, {
      style,
      apps: Array.from({ length: apps }, (_, i) => ({ id: `/d/${i}`, name: `app ${i}`, icon: null })),
      pick: async () => '/pics/a.png',
      onchange,
      onclose: () => {},
    });
    const button = (text: string) =>
      [...view.container.querySelectorAll('button')].find((b) => b.textContent === text)!;
    return { ...view, onchange, button };
  }

  it('own symbol: spaces change nothing, two letters become the glyph', async () => {
    const { container, onchange, button } = open({ count: true });
    await fireEvent.click(button('Символ'));
    expect(onchange).not.toHaveBeenCalled();
    const input = container.querySelector('input[type=text]') as HTMLInputElement;
    await fireEvent.input(input, { target: { value: '   ' } });
    expect(onchange).not.toHaveBeenCalled();
    await fireEvent.input(input, { target: { value: 'Ab' } });
    expect(onchange).toHaveBeenLastCalledWith({ face: { kind: 'glyph', value: 'Ab' } });
  });

  it('offers only the first 16 members as cover icons and sets the member id', async () => {
    const { container, onchange, button } = open(undefined, 20);
    await fireEvent.click(button('Картинка'));
    const apps = container.querySelectorAll('.apps button');
    expect(apps).toHaveLength(16);
    await fireEvent.click(apps[2]);
    expect(onchange).toHaveBeenLastCalledWith({ face: { kind: 'image', value: '/d/2' } });
  });

  it('a picked file becomes the cover', async () => {
    const { onchange, button } = open({ tint: 'mint' });
    await fireEvent.click(button('Картинка'));
    await fireEvent.click(button('Выбрать файл…'));
    await flush();
    expect(onchange).toHaveBeenLastCalledWith({ tint: 'mint', face: { kind: 'image', value: '/pics/a.png' } });
  });

  it('"Значки" removes a face and its count; the backdrop shows only with a face', async () => {
    const { container, onchange, button } = open({ face: { kind: 'glyph', value: 'x' }, count: false, tint: 'sun' });
    expect(container.textContent).toContain('Фон');
    await fireEvent.click(button('Значки'));
    expect(onchange).toHaveBeenLastCalledWith({ tint: 'sun' });
  });

  it('"Как у всех" is disabled without a style', () => {
    const { button } = open(undefined);
    expect(button('Как у всех').disabled).toBe(true);
  });

  it('the counter switch sets the opposite of the effective count', async () => {
    const { container, onchange } = open({ preview: 'stack' });
    await fireEvent.click(container.querySelector('[role=switch]')!);
    expect(onchange).toHaveBeenLastCalledWith({ preview: 'stack', count: false });
  });
});
