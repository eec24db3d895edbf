import { describe, expect, it, vi } from 'vitest';
import { afterUrgentWork, loadWithRetry, RETRY_PAUSES_MS, URGENT_WORK_WAIT_MS } from './load-view';

// A loader that fails `failures` times, then gives `value`; the pauses are recorded and
// pass at once.
function run(failures: number, stopAfter = Infinity) {
  const log: string[] = [];
  const pauses: number[] = [];
  let calls = 0;
  let stop = () => {};
  const done = new Promise<void>((resolve) => {
    stop = loadWithRetry(
      async () => {
        calls++;
        if (calls <= failures) throw new Error(`miss ${calls}`);
        return 'view';
      },
      {
        loaded: (v) => {
          log.push(`loaded ${v}`);
          resolve();
        },
        failed: (attempt, err) => {
          log.push(`failed ${attempt}: ${(err as Error).message}`);
          if (attempt >= stopAfter) {
            stop();
            resolve();
          }
        },
        wait: async (ms) => {
          pauses.push(ms);
        },
      },
    );
  });
  return done.then(() => ({ log, pauses, calls: () => calls }));
}

describe('loading a view with retries', () => {
  it('loads at once when the first attempt works', async () => {
    const r = await run(0);
    expect(r.log).toEqual(['loaded view']);
    expect(r.pauses).toEqual([]);
  });

  it('tries again after each failure, with growing pauses that stop growing', async () => {
    const r = await run(9);
    expect(r.log).toHaveLength(10);
    expect(r.log[0]).toBe('failed 1: miss 1');
    expect(r.log.at(-1)).toBe('loaded view');
    expect(r.pauses).toEqual([...RETRY_PAUSES_MS, 30000, 30000, 30000]);
    for (let i = 1; i < r.pauses.length; i++) expect(r.pauses[i]).toBeGreaterThanOrEqual(r.pauses[i - 1]);
  });

  it('stops trying once stopped', async () => {
    const r = await run(Infinity, 2);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(r.calls()).toBe(2);
    expect(r.log).toEqual(['failed 1: miss 1', 'failed 2: miss 2']);
  });
});

describe("waiting for the renderer's urgent work", () => {
  const settled = async (p: Promise<void>) => {
    let done = false;
    void p.then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    return done;
  };

  it('asks for a task of background priority and goes on when it runs', async () => {
    let run: () => void = () => {};
    const postTask = vi.fn(
      (task: () => void, _o: { priority: 'background' }) => new Promise<void>((r) => (run = () => (task(), r()))),
    );
    vi.useFakeTimers();
    try {
      const p = afterUrgentWork({ postTask });
      expect(postTask.mock.calls[0][1]).toEqual({ priority: 'background' });
      expect(await settled(p)).toBe(false);
      run();
      expect(await settled(p)).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('goes on after its longest wait when the renderer never runs the task', async () => {
    vi.useFakeTimers();
    try {
      const p = afterUrgentWork({ postTask: () => new Promise<void>(() => {}) });
      await vi.advanceTimersByTimeAsync(URGENT_WORK_WAIT_MS - 1);
      expect(await settled(p)).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await settled(p)).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('goes on at once where the browser has no task priorities', async () => {
    vi.useFakeTimers();
    try {
      expect(await settled(afterUrgentWork({} as Parameters<typeof afterUrgentWork>[0]))).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});
