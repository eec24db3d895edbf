// Which panel shows which popup kind. Each panel is one component; kinds without one (yet)
// show an empty card. A panel gets the popup's `from` (the anchor's size for hover popups)
// and the system panel's tab.
import type { Component } from 'svelte';
import CalendarPanel from './panels/CalendarPanel.svelte';
import LauncherPanel from './panels/LauncherPanel.svelte';
import SystemPanel from './panels/SystemPanel.svelte';
import NetworkPanel from './panels/NetworkPanel.svelte';
import PeripheralsPanel from './panels/PeripheralsPanel.svelte';
import ClaudePanel from './panels/ClaudePanel.svelte';
import CodexPanel from './panels/CodexPanel.svelte';
import OpencodePanel from './panels/OpencodePanel.svelte';
import MediaPanel from './panels/MediaPanel.svelte';
import NotchPanel from './panels/NotchPanel.svelte';
import VolumePanel from './panels/VolumePanel.svelte';

import type { PanelProps } from './panel-props';

export type { PanelProps, SystemTab } from './panel-props';

/** The panel of each kind; two kinds may share one (cpu and memory: the system panel). */
const panelOfKind: Record<string, string> = {
  home: 'launcher',
  calendar: 'calendar',
  media: 'media',
  notch: 'notch',
  volume: 'volume',
  cpu: 'system',
  memory: 'system',
  network: 'network',
  peripherals: 'peripherals',
  claude: 'claude',
  codex: 'codex',
  opencode: 'opencode',
};

/** The components of the panels built so far. */
const components: Record<string, Component<PanelProps>> = {
  launcher: LauncherPanel,
  calendar: CalendarPanel,
  system: SystemPanel,
  network: NetworkPanel,
  peripherals: PeripheralsPanel,
  claude: ClaudePanel,
  codex: CodexPanel,
  opencode: OpencodePanel,
  media: MediaPanel,
  notch: NotchPanel,
  volume: VolumePanel,
};

/** The panel key of a kind; null for a kind no panel knows. */
export function panelKey(kind: string | null): string | null {
  if (kind === null || !Object.hasOwn(panelOfKind, kind)) return null;
  return panelOfKind[kind];
}

export function panelComponent(key: string | null): Component<PanelProps> | null {
  if (key === null || !Object.hasOwn(components, key)) return null;
  return components[key];
}
