import { describe, expect, it } from 'vitest';
import {
  customIcons,
  customItems,
  customPresets,
  jsonPath,
  newCustomItem,
  newItemId,
  renderCustomText,
} from './custom-items';
import { settingsState } from './settings.svelte';

const out = (text: string, json: unknown = null) => ({ text, json, error: null });

describe('renderCustomText', () => {
  it.each([
    ['empty template: the JSON text', '', out('x', { text: 'OK' }), 'OK'],
    ['empty template: the first line', '', out('one\r\ntwo'), 'one'],
    ['empty template, no output', '', null, ''],
    ['empty template, JSON text not a string', '', out('line', { text: 5 }), 'line'],
    ['empty template, JSON array', '', out('[1]\nx', ['text']), '[1]'],
    ['fields of the JSON', '{d}д {h}ч', out('', { d: 3, h: 4 }), '3д 4ч'],
    ['missing field is empty', '{d}д {m}м', out('', { d: 3 }), '3д м'],
    ['null field is empty', '[{a}]', out('', { a: null }), '[]'],
    ['objects as JSON text', '{a}', out('', { a: { b: [1, true] } }), '{"b":[1,true]}'],
    ['dotted paths into lists', '{items.0.name}', out('', { items: [{ name: 'n' }] }), 'n'],
    ['{out} joins lines', '<{out}>', out('a  \r\n  b\nc'), '<a b c>'],
    ['other braces stay', '{a-b} {имя} { a }', out('', { a: 1 }), '{a-b} {имя} { a }'],
    ['no output: placeholders empty', 'x{out}{a}y', null, 'xy'],
    ['booleans as written', '{t}/{f}', out('', { t: true, f: false }), 'true/false'],
    ['numbers as JavaScript writes them', '{n}', out('', { n: 1.5e21 }), '1.5e+21'],
    ['markup is only text', '{out}', out('<img src=x onerror=alert(1)>'), '<img src=x onerror=alert(1)>'],
  ])('%s', (_name, template, output, expected) => {
    expect(renderCustomText(template, output)).toBe(expected);
  });
});

it.each([
  [{ a: { b: 1 } }, 'a.b', 1],
  [{ a: null }, 'a.b', undefined],
  [5, 'a', undefined],
  [{ a: [7] }, 'a.0', 7],
  [{ a: {} }, 'a.b', undefined],
])('jsonPath(%j, %s)', (value, path, expected) => {
  expect(jsonPath(value, path)).toBe(expected);
});

const seq = (...v: number[]) => {
  let i = 0;
  return () => v[i++ % v.length];
};

describe('newCustomItem', () => {
  it('starts from the defaults with a seven-character base-36 id', () => {
    const item = newCustomItem();
    expect(item.id).toMatch(/^[0-9a-z]{7}$/);
    expect(item).toEqual({
      id: item.id,
      name: 'Новый элемент',
      icon: '',
      text: '',
      tooltip: '',
      shell: 'none',
      command: '',
      interval: 60,
      color: '',
      left: { kind: 'none' },
      middle: { kind: 'none' },
      right: { kind: 'refresh' },
    });
  });
  it.each([
    [0.123456789, (0.123456789).toString(36).slice(2, 9)],
    [0.5, 'i000000'],
    [0, '0000000'],
  ])('an id from %d', (fraction, id) => expect(newItemId(() => fraction)).toBe(id));
  it('ids differ from item to item', () => {
    const ids = new Set(Array.from({ length: 50 }, () => newCustomItem().id));
    expect(ids.size).toBe(50);
  });
  it('an override replaces a default whole, the id too', () => {
    const item = newCustomItem({ id: 'mine', right: { kind: 'run', value: 'x' } }, seq(0.3));
    expect(item.id).toBe('mine');
    expect(item.right).toEqual({ kind: 'run', value: 'x' });
  });
  it('the weather example is a PowerShell item with the default clicks and no text', () => {
    const weather = customPresets.find((p) => p.title === 'Погода')!;
    const item = newCustomItem(weather.item);
    expect(item).toMatchObject({ shell: 'powershell', interval: 1800, text: '', tooltip: '' });
    expect(item.middle).toEqual({ kind: 'none' });
    expect(item.right).toEqual({ kind: 'refresh' });
  });
  it('an item made from an example shares nothing with it', () => {
    const item = newCustomItem(customPresets[0].item);
    item.left.value = 'D:\\';
    expect(customPresets[0].item.left).toEqual({ kind: 'open', value: 'C:\\' });
  });
});

describe('customPresets', () => {
  it('are the five examples in their order', () => {
    expect(customPresets.map((p) => [p.title, p.hint])).toEqual([
      ['Свободно на диске C:', 'PowerShell, раз в 5 минут'],
      ['Время работы ПК', 'С последней загрузки Windows'],
      ['Погода', 'wttr.in — сервис узнает ваш IP'],
      ['Кнопка-ссылка', 'Значок с подписью, открывает сайт'],
      ['Заметка', 'Просто текст на баре'],
    ]);
  });
  it.each([
    [
      'Свободно на диске C:',
      {
        name: 'Диск C:',
        icon: '\u{F02CA}',
        shell: 'powershell',
        command: "'{0:N0} ГБ' -f ((Get-PSDrive C).Free / 1GB)",
        interval: 300,
        tooltip: 'Свободно на C: {out}',
        left: { kind: 'open', value: 'C:\\' },
      },
    ],
    [
      'Погода',
      {
        name: 'Погода',
        icon: '\u{F0595}',
        shell: 'powershell',
        command: "(Invoke-RestMethod 'https://wttr.in/?format=%c%t' -UseBasicParsing).Trim()",
        interval: 1800,
        left: { kind: 'open', value: 'https://wttr.in' },
      },
    ],
    [
      'Кнопка-ссылка',
      {
        name: 'Ссылка',
        icon: '\u{F0337}',
        text: 'GitHub',
        left: { kind: 'open', value: 'https://github.com' },
        right: { kind: 'none' },
      },
    ],
    ['Заметка', { name: 'Заметка', icon: '\u{F039E}', text: 'Не забыть позвонить', right: { kind: 'none' } }],
  ])('%s', (title, item) => expect(customPresets.find((p) => p.title === title)!.item).toEqual(item));
  it('the uptime command prints one JSON object with d, h and m', () => {
    const uptime = customPresets[1].item;
    expect(uptime.command).toMatch(/^\$u = \(Get-Date\) - \(Get-CimInstance Win32_OperatingSystem\)\.LastBootUpTime; /);
    expect(uptime.command).toContain(`'{{"d":{0},"h":{1},"m":{2}}}' -f $u.Days, $u.Hours, $u.Minutes`);
    expect(renderCustomText(uptime.text!, out('', { d: 3, h: 4, m: 5 }))).toBe('3д 4ч');
    expect(renderCustomText(uptime.tooltip!, out('', { d: 3, h: 4, m: 5 }))).toBe('Работает 3 д 4 ч 5 мин');
  });
});

it('customIcons run down the first column, then the second', () => {
  expect(customIcons.map((i) => [i.glyph.codePointAt(0)!.toString(16).toUpperCase(), i.label])).toEqual([
    ['F0337', 'ссылка'],
    ['F059F', 'сайт'],
    ['F02A4', 'GitHub'],
    ['F024B', 'папка'],
    ['F02CA', 'диск'],
    ['F018D', 'консоль'],
    ['F0493', 'настройки'],
    ['F051B', 'таймер'],
    ['F039E', 'заметка'],
    ['F00C0', 'закладка'],
    ['F0595', 'облачно'],
    ['F0599', 'солнце'],
    ['F140B', 'молния'],
    ['F04CE', 'звезда'],
    ['F02D1', 'сердце'],
    ['F0176', 'кофе'],
    ['F14DE', 'ракета'],
  ]);
});

describe('customItems', () => {
  it('is empty before the first settings arrive', () => {
    expect(settingsState.value).toBeNull();
    expect(customItems()).toEqual([]);
  });
  it.each([
    ['without the key', {}, []],
    ['a value that is no list', { custom_items: { a: 1 } }, []],
    ['the objects of the list', { custom_items: [{ id: 'a' }, 3, null, { id: 'b' }] }, [{ id: 'a' }, { id: 'b' }]],
  ])('%s', (_name, settings, list) => expect(customItems(settings as never)).toEqual(list));
});
