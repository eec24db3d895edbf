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
    return () => {
      const s = this.byName.get(event);
      if (!s || !s.delete(entry) || s.size > 0) return;
      this.byName.delete(event);
      this.changed = true;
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

  /** The frame naming every event listened for now, when it differs from the last one taken. */
  takeAnnouncement(): string | null {
    if (!this.changed) return null;
    this.changed = false;
    const text = JSON.stringify({ listening: [...this.byName.keys()].sort() });
    if (text === this.announced) return null;
    this.announced = text;
    return text;
  }
}
