// A clock for texts relative to now ("через 1ч 01м"): refreshed on a period while mounted.
import { onDestroy } from 'svelte';

/** The current time, refreshed every `ms`; call during a component's set-up. */
export function nowEvery(ms: number): { readonly value: number } {
  let now = $state(Date.now());
  const timer = setInterval(() => (now = Date.now()), ms);
  onDestroy(() => clearInterval(timer));
  return {
    get value() {
      return now;
    },
  };
}
