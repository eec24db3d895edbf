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

export { itemCatalogue as widgetCatalogue } from '../../lib/bar-items';

// The usage faces (claude, codex, opencode) join this table when they are built; until
// then their ids draw nothing.
export const widgetRegistry: Partial<Record<string, Component>> = {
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
};

/** The face of an id and its properties, or null for an id nothing draws. */
export function faceOf(id: string): { face: Component<any>; props: Record<string, unknown> } | null {
  if (id.startsWith('custom:')) return { face: CustomItemFace, props: { id: id.slice('custom:'.length) } };
  const face = widgetRegistry[id];
  return face ? { face, props: {} } : null;
}
