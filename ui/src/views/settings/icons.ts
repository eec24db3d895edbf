// Data of the page of desktop icons and folders: the icons of the folder previews, the
// number of folders with a style of their own, and the common folder look with defaults.
import { isObject } from '../../lib/objects';

/** The first four file items of a `desktop-items` value (shell items such as the bin skipped). */
export function previewItemIds(value: unknown): string[] {
  const items = isObject(value) && Array.isArray(value.items) ? value.items : [];
  const ids: string[] = [];
  for (const item of items) {
    const id = isObject(item) ? item.id : undefined;
    if (typeof id !== 'string' || id.startsWith('::')) continue;
    ids.push(id);
    if (ids.length === 4) break;
  }
  return ids;
}

/** Folders of every monitor of a `desk-layout` value that carry their own `style`. */
export function styledFolderCount(layout: unknown): number {
  const monitors = isObject(layout) && isObject(layout.monitors) ? layout.monitors : {};
  let n = 0;
  for (const m of Object.values(monitors)) {
    const folders = isObject(m) && Array.isArray(m.folders) ? m.folders : [];
    for (const f of folders) if (isObject(f) && f.style !== undefined && f.style !== null) n++;
  }
  return n;
}

export interface CommonLook {
  preview: string;
  tint: string;
  label: string;
  count: boolean;
  faceBg: string;
}

/** The stored `folder_look` as the page reads it, absent fields taking their defaults. */
export function commonLook(stored: unknown): CommonLook {
  const o = isObject(stored) ? stored : {};
  const preview = typeof o.preview === 'string' ? o.preview : 'pocket';
  return {
    preview,
    tint: typeof o.tint === 'string' ? o.tint : 'sky',
    label: typeof o.label === 'string' ? o.label : 'shadow',
    count: typeof o.count === 'boolean' ? o.count : preview === 'stack' || preview === 'tile',
    faceBg: typeof o.faceBg === 'string' ? o.faceBg : 'soft',
  };
}

/** The stored object (or an empty one) with one field changed. */
export function withLookField(stored: unknown, key: string, value: unknown): Record<string, unknown> {
  return { ...(isObject(stored) ? stored : {}), [key]: value };
}

/** A preview kind chosen: the counter goes back to that kind's default. */
export function withPreview(stored: unknown, preview: string): Record<string, unknown> {
  const next = withLookField(stored, 'preview', preview);
  delete next.count;
  return next;
}
