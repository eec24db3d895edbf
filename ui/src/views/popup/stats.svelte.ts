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
  // While the popup is hidden the samples gather here, so its panel redraws nothing until
  // it shows again; `history` then holds what it would have held all along.
  private samples: SysStats[] = [];
  private hidden = true;

  /** The popup was hidden (true) or is about to show (false). */
  setHidden(flag: boolean): void {
    this.hidden = flag;
    if (!flag && this.history !== this.samples) this.history = this.samples;
  }

  start(): void {
    if (this.stops.length) return;
    this.stops.push(
      listen('sys-stats', (e) => {
        const next = [...this.samples, e.payload];
        this.samples = next.length > HISTORY_LENGTH ? next.slice(next.length - HISTORY_LENGTH) : next;
        if (!this.hidden) this.history = this.samples;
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
    this.samples = Array.isArray(samples) ? samples.slice(-HISTORY_LENGTH) : [];
    this.history = this.samples;
  }
}

/** One per page. */
export const popupStatsStore = new PopupStats();
