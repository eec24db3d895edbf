// What every popup panel is given.
export type SystemTab = 'cpu' | 'memory';

export interface PanelProps {
  /** the anchor's [width, height] in CSS pixels for hover popups, else null */
  from: [number, number] | null;
  /** the system panel's tab */
  tab: SystemTab;
  setTab: (tab: SystemTab) => void;
  /** whether the card is in its shown state (the notch animates on it) */
  shown?: boolean;
}
