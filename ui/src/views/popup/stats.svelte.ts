// The system figures the popup's panels draw: the recent samples and the top processes.
import { invoke, listen, type Unlisten } from '../../lib/ipc';

export const HISTORY_LENGTH = 90;

export interface SysSample {
  cpu: number | null;
  mem_used: number;
  mem_total: number;
  disk_used?: number;
  disk_total?: number;
  uptime?: number;
  down: number;
  up: number;
}

export interface TopProcess {
  name: string;
  exe: string;
  count: number;
  value: number;
}

export interface TopProcesses {
  cpu: TopProcess[];
  mem: TopProcess[];
}

class PopupStats {
  history = $state<SysSample[]>([]);
  top = $state<TopProcesses | null>(null);
  private stops: Promise<Unlisten>[] = [];

  start(): void {
    if (this.stops.length) return;
    this.stops.push(
      listen<SysSample>('sys-stats', (e) => {
        const next = [...this.history, e.payload];
        this.history = next.length > HISTORY_LENGTH ? next.slice(next.length - HISTORY_LENGTH) : next;
      }),
      listen<TopProcesses>('top-processes', (e) => {
        this.top = e.payload;
      }),
    );
  }

  stop(): void {
    for (const s of this.stops) void s.then((unlisten) => unlisten(), () => {});
    this.stops = [];
  }

  /** Replaces the history with the native side's; on a failure the previous one stays. */
  async reloadHistory(): Promise<void> {
    const samples = await invoke<SysSample[]>('sys_history');
    this.history = Array.isArray(samples) ? samples.slice(-HISTORY_LENGTH) : [];
  }
}

/** One per page. */
export const popupStatsStore = new PopupStats();
