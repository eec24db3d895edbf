// One minute tick per page, shared by every widget that shows the date or the time.
import { minuteDelay } from './format';

let now = $state(new Date());
let started = false;

export const minuteClock = {
  get now(): Date {
    return now;
  },
};

/** Starts the tick on first call; later calls do nothing. */
export function startMinuteClock(): void {
  if (started) return;
  started = true;
  const tick = () => {
    now = new Date();
    setTimeout(tick, minuteDelay(Date.now()));
  };
  setTimeout(tick, minuteDelay(Date.now()));
}
