import { describe, expect, it } from 'vitest';
import { serviceOn, typingIn } from './nav';

describe('serviceOn', () => {
  it.each([
    ['claude with nothing stored', {}, 'claude', true],
    ['claude switched off', { services: { claude: false } }, 'claude', false],
    ['claude with source off', { claude: { source: 'off' } }, 'claude', false],
    ['claude with another source', { claude: { source: 'token' } }, 'claude', true],
    ['codex off by source, claude untouched', { codex: { source: 'off' } }, 'claude', true],
    ['a switch that is not false counts as on', { services: { opencode: 0 } }, 'opencode', true],
    ['spotify only by its switch', { services: { spotify: false } }, 'spotify', false],
    ['spotify ignores a stray source', { spotify: { source: 'off' } }, 'spotify', true],
  ])('%s', (_name, settings, id, on) => {
    expect(serviceOn(settings, id)).toBe(on);
  });
});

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
