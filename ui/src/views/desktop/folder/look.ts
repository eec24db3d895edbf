// The effective look of a folder: its own style over the common look from the settings,
// over the built-in defaults.
import { isObject } from '../../../lib/objects';
import type { FolderFace, FolderStyle } from '../../../lib/payloads';

export interface EffectiveLook {
  preview: string;
  tint: string;
  label: string;
  count: boolean;
  face: FolderFace | undefined;
  faceBg: string;
}

export function folderLook(style: FolderStyle | undefined | null, common: unknown): EffectiveLook {
  const own = isObject(style) ? (style as Record<string, unknown>) : {};
  const merged: Record<string, unknown> = { ...(isObject(common) ? common : {}), ...own };
  const preview = typeof merged.preview === 'string' ? merged.preview : 'pocket';
  // Only the folder's own face counts; a face in the common look is ignored.
  const face = isObject(own.face) ? (own.face as unknown as FolderFace) : undefined;
  const count =
    typeof merged.count === 'boolean' ? merged.count : preview === 'stack' || preview === 'tile' || face !== undefined;
  return {
    preview,
    tint: typeof merged.tint === 'string' ? merged.tint : 'sky',
    label: typeof merged.label === 'string' ? merged.label : 'shadow',
    count,
    face,
    faceBg: typeof merged.faceBg === 'string' ? merged.faceBg : 'soft',
  };
}

export const TINTS = ['sky', 'mint', 'sun', 'peach', 'rose', 'violet', 'stone'] as const;

export function tintColor(tint: string): string {
  return tint.startsWith('#') ? tint : `var(--tint-${tint})`;
}

const PICTURE = /\.(png|jpe?g|gif|bmp|webp)$/i;

/** A picture file (drawn filling the box) rather than a program or member whose icon is shown. */
export function isPhoto(face: FolderFace | undefined): boolean {
  return face?.kind === 'image' && PICTURE.test(face.value);
}

/** Replaces keys of a style; a key given as undefined is removed. */
export function withKeys(
  style: FolderStyle | undefined | null,
  keys: Partial<Record<keyof FolderStyle, unknown>>,
): FolderStyle {
  const next: Record<string, unknown> = { ...(style ?? {}) };
  for (const [k, v] of Object.entries(keys)) {
    if (v === undefined) delete next[k];
    else next[k] = v;
  }
  return next as FolderStyle;
}

export const PREVIEWS: [string, string][] = [
  ['pocket', 'Карман'],
  ['grid', 'Сетка'],
  ['stack', 'Стопка'],
  ['tile', 'Плитка'],
];
export const FACE_BGS: [string, string][] = [
  ['soft', 'Тихий'],
  ['solid', 'Яркий'],
  ['none', 'Без фона'],
];
export const LABEL_MODES: [string, string][] = [
  ['shadow', 'Тень'],
  ['plate', 'Плашка'],
  ['hidden', 'Скрыть'],
];
export const FACE_KINDS: [string, string][] = [
  ['icons', 'Значки'],
  ['glyph', 'Символ'],
  ['image', 'Картинка'],
];

const glyph = (cp: number, label: string): [string, string] => [String.fromCodePoint(cp), label];
export const GLYPHS: [string, string][] = [
  glyph(0xf11b, 'Игры'),
  glyph(0xf1b6, 'Steam'),
  glyph(0xf121, 'Код'),
  glyph(0xf120, 'Терминал'),
  glyph(0xf09b, 'GitHub'),
  glyph(0xf1c0, 'Базы данных'),
  glyph(0xf0e8, 'Схема'),
  glyph(0xf1b2, '3D'),
  glyph(0xf001, 'Музыка'),
  glyph(0xf025, 'Наушники'),
  glyph(0xf008, 'Фильмы'),
  glyph(0xf16a, 'YouTube'),
  glyph(0xf03d, 'Видео'),
  glyph(0xf030, 'Фото'),
  glyph(0xf03e, 'Картинки'),
  glyph(0xf1fc, 'Рисование'),
  glyph(0xf0b1, 'Работа'),
  glyph(0xf15c, 'Документы'),
  glyph(0xf02d, 'Книги'),
  glyph(0xf19d, 'Учёба'),
  glyph(0xf073, 'Календарь'),
  glyph(0xf201, 'Графики'),
  glyph(0xf1ec, 'Калькулятор'),
  glyph(0xf0e0, 'Почта'),
  glyph(0xf086, 'Чаты'),
  glyph(0xf0c0, 'Люди'),
  glyph(0xf0ac, 'Интернет'),
  glyph(0xf0c2, 'Облако'),
  glyph(0xf019, 'Загрузки'),
  glyph(0xf187, 'Архив'),
  glyph(0xf013, 'Настройки'),
  glyph(0xf0ad, 'Инструменты'),
  glyph(0xf005, 'Избранное'),
  glyph(0xf004, 'Любимое'),
  glyph(0xf015, 'Дом'),
  glyph(0xf07b, 'Папка'),
  glyph(0xf02e, 'Закладки'),
  glyph(0xf135, 'Ракета'),
  glyph(0xf0e7, 'Молния'),
  glyph(0xf0d0, 'Магия'),
  glyph(0xf0f4, 'Кофе'),
  glyph(0xf091, 'Трофей'),
  glyph(0xf0c3, 'Наука'),
  glyph(0xf06c, 'Природа'),
  glyph(0xf072, 'Путешествия'),
  glyph(0xf1b9, 'Машина'),
  glyph(0xf07a, 'Покупки'),
  glyph(0xf023, 'Личное'),
];
