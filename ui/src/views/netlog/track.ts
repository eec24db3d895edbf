// Follows a list of server rows across polls: when each row was first seen, whether it is
// new enough to be marked, and rows that stopped coming back (kept for a while, marked gone).

/** A row is marked as new for this long after it was first seen. */
export const FRESH_MS = 5000;
/** A row that stopped coming back is kept this long. */
export const GONE_MS = 120000;

export interface TrackedRow<T> {
  key: string;
  data: T;
  /** when first seen (ms); 0 for rows of the first update after creation or reset */
  first: number;
  fresh: boolean;
  /** when it stopped coming back (ms), or null while it comes back */
  gone: number | null;
}

export interface RowTracker<T> {
  update(list: readonly T[], now: number): TrackedRow<T>[];
  reset(): void;
  rows(): TrackedRow<T>[];
}

export function trackRows<T>(keyOf: (row: T) => string): RowTracker<T> {
  let rows: TrackedRow<T>[] = [];
  let firstUpdate = true;

  return {
    update(list, now) {
      const before = new Map(rows.map((r) => [r.key, r]));
      const next: TrackedRow<T>[] = [];
      const seen = new Set<string>();
      for (const data of list) {
        const key = keyOf(data);
        // Two rows of one key in one answer: the first one counts.
        if (seen.has(key)) continue;
        seen.add(key);
        const earlier = before.get(key);
        const first = earlier && earlier.gone === null ? earlier.first : firstUpdate ? 0 : now;
        next.push({ key, data, first, fresh: now - first < FRESH_MS, gone: null });
      }
      for (const r of rows) {
        if (seen.has(r.key)) continue;
        const gone = r.gone ?? now;
        if (now - gone < GONE_MS) next.push({ ...r, fresh: false, gone });
      }
      firstUpdate = false;
      rows = next;
      return rows;
    },
    reset() {
      rows = [];
      firstUpdate = true;
    },
    rows() {
      return rows;
    },
  };
}
