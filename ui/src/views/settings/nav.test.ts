import { describe, expect, it } from 'vitest';
import { NAV, pageOf, typingIn } from './nav';

describe('typingIn', () => {
  const make = (html: string) => {
    document.body.innerHTML = html;
    return document.body.firstElementChild;
  };
  it.each([
    ['<input>', true],
    ['<input type="search">', true],
    ['<textarea></textarea>', true],
    ['<div contenteditable="true"></div>', true],
    ['<input type="range">', false],
    ['<input type="checkbox">', false],
    ['<input type="color">', false],
    ['<button></button>', false],
    ['<div></div>', false],
  ])('%s: %s', (html, typing) => {
    const el = make(html) as HTMLElement;
    // jsdom does not compute isContentEditable; the attribute is what a browser reads.
    if (el.hasAttribute('contenteditable')) Object.defineProperty(el, 'isContentEditable', { value: true });
    expect(typingIn(el)).toBe(typing);
  });
  it('nothing focused', () => expect(typingIn(null)).toBe(false));
});

describe('pageOf', () => {
  it('shows every page of the navigation as itself', () => {
    for (const item of NAV.flatMap((g) => g.items)) expect(pageOf(item.id)).toBe(item.id);
  });
  it.each(['', 'monitors', 'Home', 'bar ', 'look', '__proto__', 'toString'])('%j falls back to the home page', (id) =>
    expect(pageOf(id)).toBe('home'),
  );
});
