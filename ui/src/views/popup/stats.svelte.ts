// The system figures the popup's panels draw: the recent samples and the top processes.
import type { SysStats } from '../../lib/contract';
import { invoke, listen, type Unlisten } from '../../lib/ipc';
import type { TopProcesses } from '../../lib/payloads';

export const HISTORY_LENGTH = 90;

class PopupStats {
  // Raw: each update replaces the whole list, and the panels read every sample per render.
  history = $state.raw<SysStats[]>([]);
  top = $state.raw<TopProcesses | null>(null);
  private stops: Promise<Unlisten>[] = [];

  start(): void {
    if (this.stops.length) return;
    this.stops.push(
      listen('sys-stats', (e) => {
        const next = [...this.history, e.payload];
        this.history = next.length > HISTORY_LENGTH ? next.slice(next.length - HISTORY_LENGTH) : next;
      }),
      listen('top-processes', (e) => {
        this.top = e.payload;
      }),
    );
  }

  stop(): void {
    for (const s of this.stops)
      void s.then(
        (unlisten) => unlisten(),
        () => {},
      );
    this.stops = [];
  }

  /** Replaces the history with the native side's; on a failure the previous one stays. */
  async reloadHistory(): Promise<void> {
    const samples = await invoke('sys_history');
    this.history = Array.isArray(samples) ? samples.slice(-HISTORY_LENGTH) : [];
  }
}

/** One per page. */
export const popupStatsStore = new PopupStats();
