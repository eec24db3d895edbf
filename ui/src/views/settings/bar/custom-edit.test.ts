import { describe, expect, it } from 'vitest';
import { newCustomItem as newItem } from '../../../lib/custom-items';
import { deletePatch, intervalCaption, previewText, savePatch, sourceLine, testLine } from './custom-edit';

describe('captions of the list', () => {
  it.each([
    [{ shell: 'none', interval: 60 }, 'текст'],
    [{ shell: 'cmd', interval: 0 }, 'cmd · Один раз'],
    [{ shell: 'powershell', interval: 1800 }, 'PowerShell · 30 мин'],
    [{ shell: 'powershell', interval: 45 }, 'PowerShell · 45 с'],
  ])('%j: %s', (item, line) => expect(sourceLine(item)).toBe(line));
  it('an interval of the table has its caption', () => expect(intervalCaption(300)).toBe('5 мин'));
});

describe('saving and deleting', () => {
  const a = { ...newItem(), id: 'aaaaaaa', name: 'A' };
  it('a new item with bar_items null makes the default arrangement explicit, the item last on the right', () => {
    const patch = savePatch(a, true, { custom_items: [], bar_items: null });
    expect(patch.custom_items).toEqual([a]);
    expect(patch.bar_items).toEqual({
      left: ['home', 'window', 'media', 'peripherals'],
      center: ['clock'],
      right: ['vpn', 'traffic', 'claude', 'cpu', 'memory', 'volume', 'custom:aaaaaaa'],
    });
  });
  it('an edited item replaces its entry in place and leaves the arrangement alone', () => {
    const b = { ...newItem(), id: 'bbbbbbb' };
    const patch = savePatch({ ...a, name: 'A2' }, false, { custom_items: [a, b] });
    expect(patch).toEqual({ custom_items: [{ ...a, name: 'A2' }, b] });
  });
  it('deleting takes the item off the list and off every zone', () => {
    const settings = { custom_items: [a], bar_items: { left: ['custom:aaaaaaa', 'home'], center: [], right: ['cpu'] } };
    expect(deletePatch('aaaaaaa', settings)).toEqual({
      custom_items: [],
      bar_items: { left: ['home'], center: [], right: ['cpu'] },
    });
  });
});

describe('test runs and the preview', () => {
  it.each([
    [
      { text: 'x', json: null, error: 'код выхода 1' },
      { ok: false, text: 'Ошибка: код выхода 1' },
    ],
    [
      { text: '', json: null, error: null },
      { ok: true, text: 'Вывод: (пусто)' },
    ],
    [
      { text: '{"a":1}', json: { a: 1 }, error: null },
      { ok: true, text: 'Вывод: {"a":1} · JSON' },
    ],
    [
      { text: 'я'.repeat(130), json: null, error: null },
      { ok: true, text: `Вывод: ${'я'.repeat(120)}` },
    ],
  ])('%j', (reply, line) => expect(testLine(reply)).toEqual(line));

  it.each([
    ['text item renders its template', { shell: 'none', text: 'Привет {out}' }, null, 'Привет '],
    ['command item before a test', { shell: 'cmd', text: '{out}' }, null, ''],
    [
      'command item after a good test',
      { shell: 'cmd', text: '{d}д' },
      { text: '{"d":3}', json: { d: 3 }, error: null },
      '3д',
    ],
    ['command item after a failed test', { shell: 'cmd', text: '{out}' }, { text: '', json: null, error: 'x' }, ''],
  ])('%s', (_n, fields, test, text) => {
    expect(previewText({ ...newItem(), ...fields } as never, test)).toBe(text);
  });
});
