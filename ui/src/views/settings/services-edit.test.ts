// The service pages' rules that need no page.
import { describe, expect, it } from 'vitest';
import { addApp, appName, dangerValue, shortClientId, validClientId, warnValue } from './services-edit';

describe('service page rules', () => {
  it.each([
    ['32 hex digits', '0123456789abcdefABCDEF0123456789', true],
    ['32 with a trailing blank', '0123456789abcdef0123456789abcdef ', true],
    ['31 characters', '0123456789abcdef0123456789abcde', false],
    ['33 characters', '0123456789abcdef0123456789abcdef0', false],
    ['a letter past f', '0123456789abcdeg0123456789abcdef', false],
    ['blank', '   ', false],
  ])('Client ID: %s', (_n, text, ok) => expect(validClientId(text)).toBe(ok));

  it('shows a Client ID by its first six and last four characters', () =>
    expect(shortClientId('1a2b3c0000000000000000000000' + '9f0e')).toBe('1a2b3c…9f0e'));

  it.each([
    ['Cursor', ['claude.exe'], ['claude.exe', 'cursor.exe']],
    ['  Code.EXE ', ['claude.exe'], ['claude.exe', 'code.exe']],
    ['Cursor', ['cursor.exe'], null],
    ['   ', [], null],
    ['wt.com', [], ['wt.com']],
  ])('adding %j to %j', (typed, apps, out) => expect(addApp(apps, typed)).toEqual(out));

  it('names an executable by the known names, then the window list, then itself', () => {
    const seen = new Map([
      ['cursor.exe', 'Cursor'],
      ['claude.exe', 'Claude Desktop'],
    ]);
    expect(appName('claude.exe', seen)).toBe('Claude · Claude Code');
    expect(appName('codex.exe', seen)).toBe('Codex');
    expect(appName('cursor.exe', seen)).toBe('Cursor');
    expect(appName('x.exe', seen)).toBe('x.exe');
  });

  it.each([
    ['warn 95 with danger 90', warnValue(95, 90), 89],
    ['warn 50 with danger 90', warnValue(50, 90), 50],
    ['warn 5, below the arrows, as typed', warnValue(5, 90), 5],
    ['danger 60 with warn 70', dangerValue(60, 70), 71],
    ['danger 120, above the arrows, as typed', dangerValue(120, 70), 120],
  ])('thresholds: %s', (_n, got, want) => expect(got).toBe(want));
});
