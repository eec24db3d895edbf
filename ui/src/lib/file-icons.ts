// Icons and thumbnails of files as object URLs, fetched once per size and path for the
// life of the page.
import { invoke } from './ipc';

const cache = new Map<string, Promise<string | null>>();

/**
 * The image the shell makes for a path (an object URL of a PNG), or null when there is
 * none. A failure is kept like an image, so a file without one is asked for once and not
 * at every draw; `force` asks again (the Recycle Bin, whose icon changes).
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
  return pending;
}

/** Forgets every entry (tests). */
export function resetFileIconCache(): void {
  cache.clear();
}
