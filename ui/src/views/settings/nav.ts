// The settings window's navigation and the focus rule of the Escape key.

export interface NavItem {
  id: string;
  label: string;
}

export interface NavGroup {
  caption: string | null;
  items: NavItem[];
}

export const NAV: readonly NavGroup[] = [
  { caption: null, items: [{ id: 'home', label: 'Главное' }] },
  {
    caption: 'Оформление',
    items: [
      { id: 'icons', label: 'Значки и папки' },
      { id: 'bar', label: 'Бар' },
      { id: 'widgets', label: 'Виджеты' },
    ],
  },
  {
    caption: 'Сервисы',
    items: [
      { id: 'spotify', label: 'Spotify' },
      { id: 'claude', label: 'Claude' },
      { id: 'codex', label: 'Codex' },
      { id: 'opencode', label: 'OpenCode' },
    ],
  },
  { caption: 'Система', items: [{ id: 'general', label: 'Общие' }] },
];

/** The page shown for an id: the page itself, or the home page for an id no page has. */
export function pageOf(id: string): string {
  return NAV.some((g) => g.items.some((i) => i.id === id)) ? id : 'home';
}

export const BAR_TABS: readonly NavItem[] = [
  { id: 'look', label: 'Вид' },
  { id: 'items', label: 'Элементы' },
  { id: 'custom', label: 'Свои элементы' },
  { id: 'monitors', label: 'Мониторы' },
  { id: 'css', label: 'Свой CSS' },
];

export { SERVICES } from '../../lib/services';

// Inputs that take no typing, so Escape still closes the window while one has the focus.
const NOT_TYPED = new Set(['button', 'checkbox', 'radio', 'range', 'color', 'submit', 'reset', 'image', 'file']);

/** True while the focus is where Escape belongs to the text being typed. */
export function typingIn(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return !NOT_TYPED.has(el.type);
  return el instanceof HTMLElement && el.isContentEditable === true;
}
