// The rules of the service pages that do not need a page: the Client ID check, the list of
// applications a usage widget waits for, and the two thresholds that must stay apart.

const CLIENT_ID = /^[0-9a-f]{32}$/i;

/** A Spotify Client ID: 32 digits and letters a–f in either case, once trimmed. */
export function validClientId(text: string): boolean {
  return CLIENT_ID.test(text.trim());
}

/** "1a2b3c…9f0e": the first six characters and the last four. */
export function shortClientId(id: string): string {
  return `${id.slice(0, 6)}…${id.slice(-4)}`;
}

/** The list with a typed or chosen name added, or null when nothing changes. */
export function addApp(apps: readonly string[], typed: string): string[] | null {
  let exe = typed.trim().toLowerCase();
  if (exe === '') return null;
  if (!exe.includes('.')) exe += '.exe';
  return apps.includes(exe) ? null : [...apps, exe];
}

export const KNOWN_APP_NAMES: Record<string, string> = {
  'claude.exe': 'Claude · Claude Code',
  'codex.exe': 'Codex',
};

/** What a chip calls an executable: a known name, a name seen in the window list, or itself. */
export function appName(exe: string, seen: ReadonlyMap<string, string>): string {
  return KNOWN_APP_NAMES[exe] ?? seen.get(exe) ?? exe;
}

/** A new `warn` never reaches `danger`; a new `danger` stays above `warn`. */
export function warnValue(typed: number, danger: number): number {
  return Math.min(typed, danger - 1);
}
export function dangerValue(typed: number, warn: number): number {
  return Math.max(typed, warn + 1);
}

export const SERVICE_TOGGLES: Record<string, { title: string; on: string; off: string }> = {
  spotify: {
    title: 'Spotify',
    on: 'Лайки и добавление в плейлисты в виджете музыки.',
    off: 'Виджет музыки работает без Spotify-аккаунта: без лайков и плейлистов, запросов к Spotify нет.',
  },
  claude: {
    title: 'Claude',
    on: 'Лимиты плана Claude на баре и во всплывающей панели.',
    off: 'Ни запросов к Anthropic, ни значка на баре.',
  },
  codex: {
    title: 'Codex',
    on: 'Лимиты плана Codex из его журналов на этом компьютере.',
    off: 'Журналы Codex не читаются, значка на баре нет.',
  },
  opencode: {
    title: 'OpenCode',
    on: 'Расход токенов и денег из базы OpenCode на этом компьютере.',
    off: 'База OpenCode не читается, значка на баре нет.',
  },
};

export const SPOTIFY_DASHBOARD = 'https://developer.spotify.com/dashboard';
