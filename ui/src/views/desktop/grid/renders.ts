// How often each item tile's markup has been brought up to date. Counted only in test
// builds (the production build drops the branch), so a test can see that a change to one
// item leaves every other tile alone.
export const tileRenders = new Map<string, number>();

/** Called whenever a tile's markup is made or changed, with its id; returns the id unchanged. */
export function renderedTile(id: string): string {
  if (import.meta.env.MODE === 'test') tileRenders.set(id, (tileRenders.get(id) ?? 0) + 1);
  return id;
}
