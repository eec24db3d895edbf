// State the faces share: one `sys-stats` subscription per page, and holders of script topics.
import type { SysStats } from '../../lib/contract';
import { subscribeTopic } from '../../lib/ipc';
import { pushCpu } from './format';

let stats = $state.raw<SysStats | null>(null);
let cpuHistory = $state.raw<number[]>([]);
let lastCpu: number | null = null;
let started = false;
// While the bar is out of sight the samples are kept here and drawn once it shows again: a
// concealed bar or a hidden page then does no layout or painting for them.
let latest: SysStats | null = null;
let history: number[] = [];
let concealed = false;

const outOfSight = () => concealed || document.visibilityState === 'hidden';
function publish(): void {
  if (stats !== latest) stats = latest;
  if (cpuHistory !== history) cpuHistory = history;
}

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
    document.addEventListener('visibilitychange', () => {
      if (!outOfSight()) publish();
    });
    subscribeTopic('sys-stats', (value) => {
      latest = value;
      const cpu = value?.cpu ?? null;
      if (cpu !== null && cpu !== lastCpu) {
        history = pushCpu(history, lastCpu, cpu);
        lastCpu = cpu;
      }
      if (!outOfSight()) publish();
    });
  },
  /** Whether the bar is slid out of sight; the latest figures are drawn as it comes back. */
  setConcealed(flag: boolean): void {
    concealed = flag;
    if (!outOfSight()) publish();
  },
};

/** Forgets the page's statistics (tests). */
export function resetSysStats(): void {
  stats = null;
  cpuHistory = [];
  lastCpu = null;
  started = false;
  latest = null;
  history = [];
  concealed = false;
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
