// Icons of files, programs and shell items as image URLs, asked of the native side once per
// size and path for the life of the page.
import { invoke } from './ipc';

const cache = new Map<string, Promise<string | null>>();

async function load(path: string, size: number): Promise<string | null> {
  try {
    const bytes = await invoke<ArrayBuffer>('file_icon', { path, size });
    if (!(bytes instanceof ArrayBuffer)) return null;
    return URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
  } catch {
    return null;
  }
}

/** The icon of `path` at `size` pixels, or null when there is none; `force` asks again. */
export function fileIconUrl(path: string, size = 32, force = false): Promise<string | null> {
  const key = `${size}|${path}`;
  const known = cache.get(key);
  if (known && !force) return known;
  const next = load(path, size);
  cache.set(key, next);
  return next;
}
