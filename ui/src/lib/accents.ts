// Accent colours shared by every window. The values live in looks.json so that the
// setup program's plain page can read the very same table.
import looks from './looks.json';

export interface Accent {
  id: string;
  name: string;
  /** becomes --accent */
  base: string;
  /** becomes --accent-strong */
  strong: string;
}

export const ACCENTS: readonly Accent[] = looks.accents;

/** The row for an accent id; `sky` (the first row) for a missing or unknown id. */
export function accentById(id: unknown): Accent {
  return ACCENTS.find((a) => a.id === id) ?? ACCENTS[0];
}
