import { describe, expect, it } from 'vitest';
import { indent, outsideChange } from './css-edit';

describe('outside changes of the style sheet', () => {
  it.each([
    ['a clean editor follows the file', { working: 'a', saved: 'a' }, 'b', { working: 'b', saved: 'b' }],
    ['unsaved typing stays', { working: 'mine', saved: 'a' }, 'b', { working: 'mine', saved: 'b' }],
    ['the same text changes nothing', { working: 'mine', saved: 'a' }, 'a', { working: 'mine', saved: 'a' }],
    ['null is ignored', { working: 'a', saved: 'a' }, null, { working: 'a', saved: 'a' }],
  ])('%s', (_n, texts, value, result) => {
    expect(outsideChange(texts, value)).toEqual(result);
  });
});

it.each([
  ['caret in the middle', 'ab', 1, 1, { text: 'a  b', caret: 3 }],
  ['selection replaced', 'abcd', 1, 3, { text: 'a  d', caret: 3 }],
])('Tab: %s', (_n, text, start, end, result) => {
  expect(indent(text, start, end)).toEqual(result);
});
