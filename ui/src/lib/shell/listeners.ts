// The page's event listeners, shared by the transports. The host sends a page only the events
// it listens for once the page has named them ({"listening": [...]}, the whole set each time):
// a view that shows no statistics then costs nothing when they are published.

type Handler = (payload: unknown) => void;

export class Listeners {
  private readonly byName = new Map<string, Set<Handler>>();
  // Whether the set of names changed since it was last announced. A page that never listens
  // never announces, and gets every event as before.
  private changed = false;
  private announced: string | null = null;
  private scheduled = false;

  /**
   * `announce` sends a frame to the host; `mayAnnounce` says whether the host may be told yet
   * (while it may not, it goes on sending every event).
   */
  constructor(
    private readonly announce: (frame: string) => void,
    private readonly mayAnnounce: () => boolean = () => true,
  ) {}

  /** Adds a listener; returns the function that removes it (twice is harmless). */
  add(event: string, handler: Handler): () => void {
    let set = this.byName.get(event);
    if (!set) {
      this.byName.set(event, (set = new Set()));
      this.changed = true;
    }
    // A wrapper per registration, so the same handler registered twice is two listeners.
    const entry: Handler = (payload) => handler(payload);
    set.add(entry);
    this.flushSoon();
    return () => {
      const s = this.byName.get(event);
      if (!s || !s.delete(entry) || s.size > 0) return;
      this.byName.delete(event);
      this.changed = true;
      this.flushSoon();
    };
  }

  has(event: string): boolean {
    return this.byName.has(event);
  }

  /** Calls every listener of `event`; one that throws does not stop the others. */
  dispatch(event: string, payload: unknown): void {
    const set = this.byName.get(event);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h(payload);
      } catch (err) {
        console.error(err);
      }
    }
  }

  /**
   * Tells the host the names listened for now, if they changed since it was last told. The
   * transports call it before every request, so the host learns of a listener before it reads
   * a request made after it: a reply's value and the events that follow it are never split.
   */
  flush(): void {
    if (!this.changed || !this.mayAnnounce()) return;
    this.changed = false;
    const text = JSON.stringify({ listening: [...this.byName.keys()].sort() });
    if (text === this.announced) return;
    this.announced = text;
    this.announce(text);
  }

  // Views register their listeners in bursts as they mount: one frame after the burst.
  private flushSoon(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    queueMicrotask(() => {
      this.scheduled = false;
      this.flush();
    });
  }
}
