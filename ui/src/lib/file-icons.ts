// Icons and thumbnails of files as object URLs, fetched once per size and path for the
// life of the page.
import { invoke } from './ipc';

const cache = new Map<string, Promise<string | null>>();

/**
 * The image the shell makes for a path (an object URL of a PNG), or null when there is
 * none. A failure is not kept, so a file that gets its image later (a picture still being
 * copied) is asked for again next time.
 */
export function fileIconUrl(path: string, size = 32, force = false): Promise<string | null> {
  const key = `${size}|${path}`;
  if (!force) {
    const hit = cache.get(key);
    if (hit) return hit;
  }
  const pending = invoke('file_icon', { path, size }).then(
    (bytes) => URL.createObjectURL(new Blob([bytes], { type: 'image/png' })),
    () => null,
  );
  cache.set(key, pending);
  void pending.then((url) => {
    if (url === null && cache.get(key) === pending) cache.delete(key);
  });
  return pending;
}

/** Forgets every entry (tests). */
export function resetFileIconCache(): void {
  cache.clear();
}
