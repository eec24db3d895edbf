import { describe, expect, it } from 'vitest';
import { expandCustomText, jsonPath, renderCustomText } from './custom-items';

const out = (text: string, json: unknown = null) => ({ text, json, error: null });

describe('renderCustomText', () => {
  it.each([
    ['empty template: the JSON text', '', out('x', { text: 'OK' }), 'OK'],
    ['empty template: the first line', '', out('one\r\ntwo'), 'one'],
    ['empty template, no output', '', null, ''],
    ['empty template, JSON text not a string', '', out('line', { text: 5 }), 'line'],
    ['fields of the JSON', '{d}д {h}ч', out('', { d: 3, h: 4 }), '3д 4ч'],
    ['missing field is empty', '{d}д {m}м', out('', { d: 3 }), '3д м'],
    ['null field is empty', '[{a}]', out('', { a: null }), '[]'],
    ['objects as JSON text', '{a}', out('', { a: { b: [1, true] } }), '{"b":[1,true]}'],
    ['dotted paths into lists', '{items.0.name}', out('', { items: [{ name: 'n' }] }), 'n'],
    ['{out} joins lines', '<{out}>', out('a  \r\n  b\nc'), '<a b c>'],
    ['other braces stay', '{a-b} {имя} { a }', out('', { a: 1 }), '{a-b} {имя} { a }'],
    ['no output: placeholders empty', 'x{out}{a}y', null, 'xy'],
    ['booleans as written', '{t}/{f}', out('', { t: true, f: false }), 'true/false'],
  ])('%s', (_name, template, output, expected) => {
    expect(renderCustomText(template, output)).toBe(expected);
  });

  it('is the function the bar face uses', () => {
    expect(expandCustomText).toBe(renderCustomText);
  });
});

it.each([
  [{ a: { b: 1 } }, 'a.b', 1],
  [{ a: null }, 'a.b', undefined],
  [5, 'a', undefined],
  [{ a: [7] }, 'a.0', 7],
])('jsonPath(%j, %s)', (value, path, expected) => {
  expect(jsonPath(value, path)).toBe(expected);
});
