import { describe, expect, it } from 'vitest';
import { PRESETS, THEME_DEFAULTS, barThemeCss, normaliseBarTheme } from '../../../lib/theme';
import {
  adviceShown,
  committedTheme,
  currentPresetId,
  exportText,
  importedNote,
  parseImport,
  pinnedToFloat,
  presetMarked,
  presetName,
  savePresetPatch,
} from './theme-edit';

const own = [{ id: 'uabc', name: 'Мой', theme: { ...THEME_DEFAULTS, radius: 3 } }];

describe('presets in the editor', () => {
  it.each([
    [{}, 'onyx', 'Оникс'],
    [{ preset: 'paper' }, 'paper', 'Бумага'],
    [{ preset: 'uabc' }, 'uabc', 'Мой'],
    [{ preset: 'ugone' }, 'ugone', ''],
  ])('%j: preset %s named %j', (stored, id, name) => {
    expect(currentPresetId(stored)).toBe(id);
    expect(presetName(id, own)).toBe(name);
  });

  it('a commit keeps the preset and marks the theme customised', () => {
    const t = committedTheme(normaliseBarTheme({ height: 30 }), 'height', 44, 'graphite');
    expect(t).toMatchObject({ height: 44, preset: 'graphite', custom: true, style: 'islands' });
    expect(Object.keys(t)).toHaveLength(19);
  });

  it('saving a preset stores a copy of the theme and switches to it uncustomised', () => {
    const current = normaliseBarTheme({ bg: '#112233' });
    const patch = savePresetPatch('  Вечер ', current, own, 1_700_000_000_000)!;
    const id = `u${(1_700_000_000_000).toString(36)}`;
    expect(patch.bar_presets).toEqual([...own, { id, name: 'Вечер', theme: current }]);
    expect(patch.bar_theme).toEqual({ ...current, preset: id, custom: false });
    expect((patch.bar_presets as { theme: object }[])[1].theme).not.toBe(current);
    expect(savePresetPatch('   ', current, own, 1)).toBeNull();
  });

  it.each([
    ['same id, same theme, not customised', 'paper', 'paper', false, true],
    ['customised', 'paper', 'paper', true, false],
    ['another preset', 'paper', 'noir', false, false],
  ])('tile marking: %s', (_n, tile, currentId, customised, marked) => {
    const paper = PRESETS.find((p) => p.id === tile)!.theme;
    expect(presetMarked(tile, paper, currentId, customised, paper)).toBe(marked);
  });

  it('a tile is not marked when the theme drifted from the preset', () => {
    const paper = PRESETS.find((p) => p.id === 'paper')!.theme;
    expect(presetMarked('paper', paper, 'paper', false, { ...paper, gap: 3 })).toBe(false);
  });
});

describe('advice for single-island styles', () => {
  const settings = { bar_mode: { '0,0': 'pinned', '1920,0': 'auto', '-1280,0': 'off' } };
  it.each([
    ['notch', settings, true],
    ['dynamic', settings, true],
    ['islands', settings, false],
    ['notch', { bar_mode: { '0,0': 'float' } }, false],
    ['notch', {}, false],
  ])('%s over %j: %s', (style, s, shown) => {
    expect(adviceShown(style, s)).toBe(shown);
  });
  it('turns only pinned monitors into float', () => {
    expect(pinnedToFloat(settings)).toEqual({ '0,0': 'float', '1920,0': 'auto', '-1280,0': 'off' });
  });
});

describe('theme exchange', () => {
  it('exports in a fixed key order and reads back what it wrote', () => {
    const theme = normaliseBarTheme({ style: 'chips', bg: '#FAFAFA', radius: 999, font: 'Consolas' });
    const text = exportText('Свой', theme, '.bar { color: red }\n');
    const value = JSON.parse(text);
    expect(Object.keys(value)).toEqual(['corvalt', 'version', 'name', 'theme', 'css']);
    expect(Object.keys(value.theme)).toEqual(Object.keys(THEME_DEFAULTS));
    expect(text.split('\n')[1]).toBe('  "corvalt": "bar-theme",');
    expect(parseImport(text)).toEqual({ kind: 'theme', theme, css: '.bar { color: red }\n', name: 'Свой' });
  });

  it.each([
    ['blank', '  \n ', { kind: 'blank' }],
    ['not JSON', '{theme:', { kind: 'error', error: 'Не получилось прочитать JSON.' }],
    ['a list', '[{"theme":{}}]', { kind: 'error', error: 'Это не тема Kelvane: нет поля theme.' }],
    ['null', 'null', { kind: 'error', error: 'Это не тема Kelvane: нет поля theme.' }],
    ['theme 0', '{"theme":0}', { kind: 'error', error: 'Это не тема Kelvane: нет поля theme.' }],
    ['no theme', '{"name":"x"}', { kind: 'error', error: 'Это не тема Kelvane: нет поля theme.' }],
    ['empty theme gives the defaults', '{"theme":{}}', { kind: 'theme', theme: THEME_DEFAULTS, css: '', name: '' }],
    [
      'css that is not text is dropped',
      '{"theme":{},"css":5,"name":7}',
      { kind: 'theme', theme: THEME_DEFAULTS, css: '', name: '' },
    ],
  ])('import: %s', (_n, text, result) => {
    expect(parseImport(text)).toEqual(result);
  });

  it('cuts a long name to 40 characters in the note', () => {
    const r = parseImport(JSON.stringify({ theme: {}, name: 'Я'.repeat(50) }));
    expect(r.kind === 'theme' && importedNote(r.name)).toBe(`Тема «${'Я'.repeat(40)}» применена`);
    expect(importedNote('')).toBe('Тема применена');
  });

  it('an imported font that would break out of its CSS string is not used', () => {
    const text = JSON.stringify({ theme: { font: 'x\\"; } .bar { display: none } :root { --a: "' } });
    const r = parseImport(text);
    expect(r.kind === 'theme' && r.theme.font).toBe('system');
    const sneaky = parseImport(JSON.stringify({ theme: { font: 'Arial\\' } }));
    expect(sneaky.kind === 'theme' && barThemeCss(sneaky.theme)).not.toContain('Arial');
  });
});
