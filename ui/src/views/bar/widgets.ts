// Which face draws each bar item id.
import type { Component } from 'svelte';
import HomeFace from './faces/HomeFace.svelte';
import ActiveWindowFace from './faces/ActiveWindowFace.svelte';
import MediaFace from './faces/MediaFace.svelte';
import PeripheralsFace from './faces/PeripheralsFace.svelte';
import ClockFace from './faces/ClockFace.svelte';
import VpnFace from './faces/VpnFace.svelte';
import TrafficFace from './faces/TrafficFace.svelte';
import CpuFace from './faces/CpuFace.svelte';
import MemoryFace from './faces/MemoryFace.svelte';
import VolumeFace from './faces/VolumeFace.svelte';
import CustomItemFace from './faces/CustomItemFace.svelte';
import UsageFace from './faces/UsageFace.svelte';
import OpencodeFace from './faces/OpencodeFace.svelte';

export { itemCatalogue as widgetCatalogue } from '../../lib/bar-items';

export const widgetRegistry: Partial<Record<string, Component<any>>> = {
  home: HomeFace,
  window: ActiveWindowFace,
  media: MediaFace,
  peripherals: PeripheralsFace,
  clock: ClockFace,
  vpn: VpnFace,
  traffic: TrafficFace,
  cpu: CpuFace,
  memory: MemoryFace,
  volume: VolumeFace,
  claude: UsageFace,
  codex: UsageFace,
  opencode: OpencodeFace,
};

/** Properties of the faces that draw more than one id. */
const faceProps: Record<string, Record<string, unknown>> = {
  claude: { service: 'claude' },
  codex: { service: 'codex' },
};

/** The face of an id and its properties, or null for an id nothing draws. */
export function faceOf(id: string): { face: Component<any>; props: Record<string, unknown> } | null {
  if (id.startsWith('custom:')) return { face: CustomItemFace, props: { id: id.slice('custom:'.length) } };
  const face = widgetRegistry[id];
  return face ? { face, props: Object.hasOwn(faceProps, id) ? faceProps[id] : {} } : null;
}
