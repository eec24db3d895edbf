// State the faces share: one `sys-stats` subscription per page, and holders of script topics.
import type { SysStats } from '../../lib/contract';
import { subscribeTopic } from '../../lib/ipc';
import { pushCpu } from './format';

let stats = $state.raw<SysStats | null>(null);
let cpuHistory = $state.raw<number[]>([]);
let lastCpu: number | null = null;
let started = false;

export const sysStatsStore = {
  get stats(): SysStats | null {
    return stats;
  },
  get cpuHistory(): number[] {
    return cpuHistory;
  },
  /** Subscribes once per page; later calls do nothing. */
  start(): void {
    if (started) return;
    started = true;
    subscribeTopic('sys-stats', (value) => {
      stats = value;
      const cpu = value?.cpu ?? null;
      if (cpu !== null && cpu !== lastCpu) {
        cpuHistory = pushCpu(cpuHistory, lastCpu, cpu);
        lastCpu = cpu;
      }
    });
  },
};

/** Forgets the page's statistics (tests). */
export function resetSysStats(): void {
  stats = null;
  cpuHistory = [];
  lastCpu = null;
  started = false;
}

/** The last value of topic `script:<name>`, null until one arrives. */
export function scriptTopic<T = Record<string, unknown>>(name: string): { readonly data: T | null; stop(): void } {
  let data = $state.raw<T | null>(null);
  const stop = subscribeTopic(`script:${name}`, (v) => {
    data = v as T | null;
  });
  return {
    get data() {
      return data;
    },
    stop,
  };
}
