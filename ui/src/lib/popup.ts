// Opening a popup panel anchored on an element of this page.
import { tryInvoke } from './ipc';

/**
 * Asks the native side to toggle the popup of this kind next to the element. The popup's
 * window may not exist yet: a refusal is written to the console and nothing else happens.
 */
export function openPopup(kind: string, element: Element, hover = false): Promise<void> {
  const r = element.getBoundingClientRect();
  return tryInvoke('popup_open', { kind, anchor: [r.left, r.top, r.width, r.height], hover }).then((outcome) => {
    if (!outcome.ok) console.warn(outcome.error);
  });
}
