// The code of each view, loaded on demand so that a page fetches only its own view.
import type { Component } from 'svelte';
import type { ViewChoice } from './select';

export type ViewLoader = () => Promise<{ default: Component<any> }>;

export const viewLoaders: Record<ViewChoice['view'], ViewLoader> = {
  bar: () => import('../bar/BarView.svelte'),
  netlog: () => import('../netlog/NetlogView.svelte'),
  settings: () => import('../settings/SettingsView.svelte'),
  popup: () => import('../popup/PopupView.svelte'),
  desktop: () => import('../desktop/DesktopView.svelte'),
};
