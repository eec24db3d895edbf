// The icons a list of programs or files draws, each asked for once (a miss included) and
// read reactively, so that a row shows its icon as soon as the image arrives.
import { fileIconUrl } from './file-icons';

export interface ProgramIcons {
  /** The icon's object URL; undefined while it is on its way or when there is none. */
  get(path: string): string | undefined;
  /** Asks for the icons of the paths not asked for yet. */
  want(paths: Iterable<string>): void;
}

export function programIcons(size = 32): ProgramIcons {
  const urls = $state<Record<string, string>>({});
  const asked = new Set<string>();
  return {
    get: (path) => urls[path],
    want(paths) {
      for (const path of paths) {
        if (asked.has(path)) continue;
        asked.add(path);
        void fileIconUrl(path, size).then((url) => {
          if (url !== null) urls[path] = url;
        });
      }
    },
  };
}
