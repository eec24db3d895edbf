// Whether a service is on: one rule for the bar's widgets, the popup and the settings window.
import { isObject } from './objects';
import { settingsState } from './settings.svelte';

export const SERVICES = ['spotify', 'claude', 'codex', 'opencode'] as const;
export type ServiceId = (typeof SERVICES)[number];

/**
 * A service is on unless its switch in `services` is the value false or its own settings
 * say `source` "off" (Spotify has no source). Reads the page's settings unless given others.
 */
export function serviceEnabled(
  service: string,
  settings: Record<string, unknown> | null | undefined = settingsState.value,
): boolean {
  const services = settings?.services;
  if (isObject(services) && services[service] === false) return false;
  if (service === 'spotify') return true;
  const own = settings?.[service];
  return !(isObject(own) && own.source === 'off');
}
