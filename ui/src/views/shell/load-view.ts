// Loads a view's code, and keeps trying while it fails: a chunk that did not arrive (the
// host busy, a file replaced by an update) must not leave the window empty for the
// program's life.

/** How the page reloads itself; a test puts its own in place. */
export const page = { reload: (): void => location.reload() };

/** The longest a view's load waits for more urgent work of the renderer. */
export const URGENT_WORK_WAIT_MS = 250;

interface BackgroundScheduler {
  postTask(task: () => void, options: { priority: 'background' }): Promise<void>;
}

/**
 * Resolves once the renderer has nothing more urgent to run, or after `URGENT_WORK_WAIT_MS`.
 * The pages of one program share one renderer thread: a view that started drawing at once
 * would hold the other pages' first replies and root views back behind its first render;
 * drawn just after them it costs the same, and every page is up sooner. At once where the
 * browser has no task priorities.
 */
export function afterUrgentWork(
  scheduler: BackgroundScheduler | undefined = (globalThis as { scheduler?: BackgroundScheduler }).scheduler,
): Promise<void> {
  if (typeof scheduler?.postTask !== 'function') return Promise.resolve();
  return new Promise((done) => {
    const cap = setTimeout(done, URGENT_WORK_WAIT_MS);
    void scheduler
      .postTask(() => {}, { priority: 'background' })
      .then(() => {
        clearTimeout(cap);
        done();
      });
  });
}

/** The pauses before the second, third, ... attempt, in ms; the last one repeats. */
export const RETRY_PAUSES_MS = [1000, 2000, 4000, 8000, 15000, 30000] as const;

export interface LoadHooks<T> {
  loaded(value: T): void;
  /** each failed attempt (1 for the first), before the pause that follows it */
  failed(attempt: number, err: unknown): void;
  /** the pause before the next attempt; setTimeout unless a test gives its own */
  wait?: (ms: number) => Promise<void>;
  /** the number of the first attempt (attempts made before a reload of the page count) */
  first?: number;
  /**
   * Makes the next attempt in place of another call of `load`: a browser keeps a failed
   * import for the page's life, so the page asks again by reloading itself.
   */
  again?: (attempt: number) => void;
}

/** Starts the attempts; the returned function stops them (a view that goes away). */
export function loadWithRetry<T>(load: () => Promise<T>, hooks: LoadHooks<T>): () => void {
  let stopped = false;
  const wait = hooks.wait ?? ((ms: number) => new Promise<void>((done) => setTimeout(done, ms)));
  void (async () => {
    for (let attempt = hooks.first ?? 1; !stopped; attempt++) {
      try {
        const value = await load();
        if (!stopped) hooks.loaded(value);
        return;
      } catch (err) {
        if (stopped) return;
        hooks.failed(attempt, err);
      }
      await wait(RETRY_PAUSES_MS[Math.min(attempt, RETRY_PAUSES_MS.length) - 1]);
      if (hooks.again && !stopped) {
        hooks.again(attempt + 1);
        return;
      }
    }
  })();
  return () => {
    stopped = true;
  };
}
