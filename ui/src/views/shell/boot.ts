// Starts the application in its container: loads the root view's code, and shows the
// error view (or, failing that, the fallback document) when that fails.
//
// Test switch: an end-to-end test may set `window.__cvTestFail` before the page loads
// (nothing in the product sets it; the page's script policy admits no script that could):
//   "route"      - loading the root view fails, so ErrorView is shown;
//   "error-view" - as "route", and ErrorView fails too, so the fallback document is shown.
import { mount, type Component } from 'svelte';
import ErrorView from './ErrorView.svelte';
import { showFallbackDocument } from './fallback';
import { initSettings } from '../../lib/settings.svelte';

export type RootLoader = () => Promise<{ default: Component }>;

const loadRootView: RootLoader = () => import('./RootView.svelte');

export async function boot(target: HTMLElement, load: RootLoader = loadRootView): Promise<void> {
  let RootView: Component;
  try {
    if (window.__cvTestFail) throw new Error(`test switch: ${window.__cvTestFail}`);
    askForSettings();
    RootView = (await load()).default;
  } catch (err) {
    showError(target, 500, err);
    return;
  }
  // Failures while the view starts are not a routing problem: before the view marks the
  // page ready the entry page's watchdog reloads it; after that the view handles them.
  mount(RootView, { target });
}

function showError(target: HTMLElement, status: number, err: unknown): void {
  try {
    if (window.__cvTestFail === 'error-view') throw new Error('test switch: error-view');
    mount(ErrorView, { target });
  } catch {
    showFallbackDocument(status, String(err));
  }
}

// The settings, which every view draws with, are asked for while the root view's code
// loads. The view's own code is not fetched here: its chunks (and their style sheets) would
// be fetched and compiled on the thread the pages share before the root view's import
// resolves, which held every page's ready flag back by some 60 ms. The root view asks for
// it as soon as it runs. A failure here is the root view's to report.
function askForSettings(): void {
  try {
    initSettings();
  } catch {
    // no transport yet: the root view will say so
  }
}
