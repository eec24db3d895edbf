// What every page of the settings window shares: the writer that shows a refused patch's
// text, and the transient error line of the header.
import { patchSettings, settingsState, type SettingsPatch, type SettingsValue } from '../../lib/settings.svelte';

let errorText = $state('');
let errorTimer: ReturnType<typeof setTimeout> | undefined;

export const viewError = {
  get text(): string {
    return errorText;
  },
};

export function showError(err: unknown): void {
  errorText = typeof err === 'string' ? err : String(err);
  clearTimeout(errorTimer);
  errorTimer = setTimeout(() => (errorText = ''), 6000);
}

/**
 * Sends a patch. On a refusal the store has already gone back to the last confirmed value,
 * so the control shows it again; the refusal's text goes to the header.
 */
export function save(patch: SettingsPatch): Promise<boolean> {
  return patchSettings(patch).then(
    () => true,
    (err: unknown) => {
      showError(err);
      return false;
    },
  );
}

export function current(): SettingsValue {
  return settingsState.value ?? {};
}

/** A transient note that goes away by itself. */
export function transientNote(ms: number) {
  let text = $state('');
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    get text() {
      return text;
    },
    show(t: string) {
      text = t;
      clearTimeout(timer);
      timer = setTimeout(() => (text = ''), ms);
    },
    clear() {
      clearTimeout(timer);
      text = '';
    },
  };
}

/** A button that needs a second click within `ms`: `arm` returns true on the confirming click. */
export function twoClick(ms: number) {
  let armed = $state<string | null>(null);
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    armedFor(key: string) {
      return armed === key;
    },
    press(key: string): boolean {
      clearTimeout(timer);
      if (armed === key) {
        armed = null;
        return true;
      }
      armed = key;
      timer = setTimeout(() => (armed = null), ms);
      return false;
    },
    reset() {
      clearTimeout(timer);
      armed = null;
    },
  };
}
