// The six bar styles as the style picker offers them.
import type { BarStyle } from '../../../lib/theme';

export const STYLE_ROWS: readonly { id: BarStyle; label: string; hint: string }[] = [
  { id: 'islands', label: 'Келване', hint: 'Три группы: слева, по центру, справа' },
  { id: 'solid', label: 'Сплошная полоса', hint: 'Одна полоса во всю ширину' },
  { id: 'minimal', label: 'Минимал', hint: 'Только текст, подложка под курсором' },
  { id: 'chips', label: 'Чипы', hint: 'Каждый элемент — своя капсула' },
  { id: 'dynamic', label: 'Остров вширь', hint: 'Центр, а под курсором — весь бар' },
  { id: 'notch', label: 'Остров с панелью', hint: 'Под курсором из острова выпадает панель' },
];

/** The swatch colour: the background with the opacity as two more hex digits. */
export function swatchColour(bg: string, alpha: number): string {
  return `${bg}${Math.round(alpha * 255)
    .toString(16)
    .padStart(2, '0')}`;
}
