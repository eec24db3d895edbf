// The page's one settings store: the last value of the `settings` topic, the writer that
// sends patches, and the accent colours of the window kept in step with the setting.
import { accentById } from './accents';
import { invoke, subscribeTopic } from './ipc';
import type { SettingsValue } from './contract';
import { isObject } from './objects';

export type { SettingsValue };
/** Top-level settings keys, each with its complete new value. */
export type SettingsPatch = Record<string, unknown>;

let current = $state.raw<SettingsValue | null>(null);
// The last value the native side confirmed, to fall back on when a patch is refused.
let confirmed: SettingsValue | null = null;
// Patches sent and not answered yet, in the order they were sent.
const pending: { patch: SettingsPatch }[] = [];
let started = false;

export const settingsState = {
  /** The whole settings object, or null until the first value arrives. */
  get value(): SettingsValue | null {
    return current;
  },
};

function applyAccent(settings: SettingsValue | null): void {
  const row = accentById(settings?.accent);
  const root = document.documentElement.style;
  root.setProperty('--accent', row.base);
  root.setProperty('--accent-strong', row.strong);
}

/** Subscribes the page to `settings` once; later calls do nothing. */
export function initSettings(): void {
  if (started) return;
  started = true;
  subscribeTopic('settings', (value) => {
    confirmed = value;
    current = value;
    applyAccent(value);
  });
}

/**
 * Shows the patch at once and sends it. The returned request resolves when the native
 * side accepted it; when it refuses, the view goes back to the last confirmed value (with
 * any other patches still on their way) and the request rejects with the error text,
 * for the caller to show.
 */
export function patchSettings(patch: SettingsPatch): Promise<unknown> {
  if (current) current = { ...current, ...patch };
  const entry = { patch };
  pending.push(entry);
  const settle = () => {
    const i = pending.indexOf(entry);
    if (i >= 0) pending.splice(i, 1);
  };
  return invoke('settings_set', { patch }).then(
    (reply) => {
      settle();
      return reply;
    },
    (err: unknown) => {
      settle();
      current = confirmed && pending.reduce<SettingsValue>((v, p) => ({ ...v, ...p.patch }), confirmed);
      throw err;
    },
  );
}

/** One option of one widget from `widget_opts`; the fallback when absent (a stored null stays null). */
export function widgetOpt<T = unknown>(widget: string, key: string, fallback: T): T {
  const opts = current?.widget_opts;
  const entry = isObject(opts) ? opts[widget] : undefined;
  if (!isObject(entry) || !Object.hasOwn(entry, key)) return fallback;
  return entry[key] as T;
}

/** Sets one option of one widget, sending the whole `widget_opts` object. */
export function setWidgetOpt(widget: string, key: string, value: unknown): Promise<unknown> {
  const stored = current?.widget_opts;
  const opts = isObject(stored) ? stored : {};
  const entry = isObject(opts[widget]) ? opts[widget] : {};
  return patchSettings({ widget_opts: { ...opts, [widget]: { ...entry, [key]: value } } });
}

export { ACCENTS } from './accents';
