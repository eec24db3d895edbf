// Which view a window shows, decided once from its label (case-sensitive, first match wins).
export type ViewChoice =
  | { view: 'bar' }
  | { view: 'netlog' }
  | { view: 'settings' }
  | { view: 'popup' }
  | { view: 'desktop'; label: string; float: boolean };

export function selectView(label: string): ViewChoice | null {
  if (label.startsWith('bar-')) return { view: 'bar' };
  if (label === 'netlog') return { view: 'netlog' };
  if (label === 'settings') return { view: 'settings' };
  if (label === 'popup') return { view: 'popup' };
  if (label.startsWith('desktop-')) return { view: 'desktop', label, float: false };
  if (label.startsWith('float-')) return { view: 'desktop', label, float: true };
  return null;
}
