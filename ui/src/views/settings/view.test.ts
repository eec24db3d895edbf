import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { transientNote, twoClick } from './view.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('two-click buttons', () => {
  it.each([
    ['a second click within the time confirms', [0, 3499], [false, true]],
    ['a second click after the time only arms again', [0, 3501], [false, false]],
    ['after running out, two quick clicks confirm', [0, 3600, 100], [false, false, true]],
  ])('%s', (_n, gaps, results) => {
    const button = twoClick(3500);
    const seen = gaps.map((gap) => {
      vi.advanceTimersByTime(gap);
      return button.press('a');
    });
    expect(seen).toEqual(results);
  });

  it('arming one item does not confirm another', () => {
    const button = twoClick(3500);
    expect(button.press('a')).toBe(false);
    expect(button.press('b')).toBe(false);
    expect(button.armedFor('a')).toBe(false);
    expect(button.armedFor('b')).toBe(true);
    expect(button.press('b')).toBe(true);
  });
});

it('a note goes away after its time, and a new note starts the time again', () => {
  const note = transientNote(2500);
  note.show('Сохранено');
  vi.advanceTimersByTime(2000);
  note.show('Вернули шаблон');
  vi.advanceTimersByTime(2000);
  expect(note.text).toBe('Вернули шаблон');
  vi.advanceTimersByTime(600);
  expect(note.text).toBe('');
});
