// What the UI and the native side say to each other: every command with its arguments and
// reply, every hub topic and every window event with its payload. `invoke`, `tryInvoke`,
// `listen` and `subscribeTopic` (lib/ipc.ts) take only the names written here, so a
// misspelt name or a wrong payload is a type error.
//
// The native test tests/core/test_contract.cpp reads the two lists below (`builtCommands`,
// `notBuiltCommands`) and holds them against the dispatcher's table of the program: a name
// missing on either side, or a not-built name the program answers, fails it. Keep both
// lists one name per line, in single quotes.
import type {
  BlockEntry,
  DeskItems,
  DeskLayout,
  DeskSurface,
  MonitorLayout,
  NetlogReply,
  SettingsMonitor,
  TestReply,
  TopProcesses,
} from './payloads';

/** [left, top, width, height] */
export type RectTuple = [number, number, number, number];

/** One `sys-stats` sample (and one element of `sys_history`); byte counts, bytes per second. */
export interface SysStats {
  /** percent of all processors, null until there are two readings */
  cpu: number | null;
  mem_used: number;
  mem_total: number;
  disk_used: number;
  disk_total: number;
  uptime: number;
  down: number;
  up: number;
}

/** The settings as `settings_get` and the `settings` topic give them. */
export type SettingsValue = Record<string, unknown>;

export interface RecycleBinState {
  items?: number;
  bytes?: number;
}

export interface ActiveWindowState {
  title: string;
  exe: string;
  name: string;
}

export interface MediaState {
  title: string;
  artist: string;
  playing: boolean;
  /** the player's source application id */
  source: string;
  /** changes whenever the cover changes; 0: no cover */
  thumb: number;
  /** milliseconds; 0 without a timeline */
  duration: number;
  position: number;
  /** when the player last updated its timeline, ms since 1970; 0 without one */
  at: number;
}

export interface VolumeState {
  /** percent */
  level: number;
  muted: boolean;
  device: string;
}

/** One active output device (topic `audio-devices`). */
export interface AudioDevice {
  id: string;
  name: string;
  /** the endpoint form factor (3 headphones, 4 microphone, 5 headset, 9 display, 10 unknown ...) */
  form: number;
  default: boolean;
}

/** One application of the mixer. */
export interface MixerApp {
  /** "system", or the process's image path */
  key: string;
  name: string;
  level: number;
  muted: boolean;
  active: boolean;
  /** the output it plays on when that is not the default; null otherwise */
  device: string | null;
}

/** The volume of the audio sessions playing a media source. */
export interface AppVolume {
  level: number;
  muted: boolean;
}

/** The last run of a custom item's command (topic `custom:<id>`). */
export interface CustomOutput {
  text: string;
  json: unknown;
  error: string | null;
  at?: number;
}

/** A program of the launcher panel. */
export interface HomeApp {
  id: string;
  name: string;
}

/** What the popup window is told when it is shown. */
export interface PopupShow {
  kind: string;
  from: [number, number] | null;
}

export interface WindowApp {
  exe: string;
  name: string;
  path: string;
}

/** The Spotify account (topic `spotify` and `spotify_status`). */
export interface SpotifyStatus {
  client_id: string;
  connected: boolean;
  /** the display name, else the account id; null when not known */
  user: string | null;
  /** the redirect URI to register in the Spotify application */
  redirect: string;
}

/** The track Spotify plays. */
export interface SpotifyTrack {
  uri: string;
  name: string;
  /** in the user's library */
  saved: boolean;
}

/** One of the user's own or collaborative playlists. */
export interface SpotifyPlaylist {
  id: string;
  name: string;
  /** the first image's address */
  image: string | null;
}

/** One program with open connections. */
export interface ConnectionsApp {
  name: string;
  exe: string;
  pid: number;
  /** its connections */
  count: number;
  /** of them, the ones through the VPN adapter */
  vpn: number;
  /** at most 4 "<ip>:<port>", IPv6 in brackets */
  remotes: string[];
}

/** An update the last check found (topic `update`, reply of `update_check`). */
export interface UpdateInfo {
  version: string;
  /** the release notes; "" without any */
  notes: string;
  /** YYYY-MM-DD, null without a publication time */
  date: string | null;
}

/** Bytes of the installer so far (topic `update-progress`); total null when unknown. */
export interface UpdateProgress {
  done: number;
  total: number | null;
}

export interface ConnectionsReply {
  /** by count, largest first, then by name */
  apps: ConnectionsApp[];
  total: number;
  vpn_ip: string | null;
}

/** Topic `vpn`. */
export interface VpnState {
  /** the tunnel adapter is up */
  on: boolean;
  /** an adapter or tunnel service exists */
  installed: boolean;
  ip: string | null;
  uptime_secs: number | null;
  /** bytes */
  rx: number;
  tx: number;
}

/** A limit window of Claude or Codex. */
export interface UsageWindow {
  /** percent used; null when not a number */
  pct: number | null;
  /** ms since 1970 of the reset; 0 when not known or already passed */
  resets: number;
  /** minutes (Codex only; 0 when not known) */
  window?: number;
}

/** Topics `claude` and `codex`; null while the service is off. */
export interface UsageState {
  session: UsageWindow | null;
  week: UsageWindow | null;
  /** the weekly window of one model (Claude only) */
  model: { name: string; pct: number | null; resets: number } | null;
  /** ms since 1970 of the data; 0 when not known */
  updated: number;
  error: string | null;
  /** ms of the next planned request (0 for Codex) */
  next: number;
  /** no chosen application runs */
  paused: boolean;
  /** Codex only */
  plan?: string | null;
  /** Codex only: a window was reset since the data */
  reset?: boolean;
}
export type ClaudeUsage = UsageState;
export type CodexUsage = UsageState;

/** Totals of one period of OpenCode. */
export interface TokenTotals {
  answers: number;
  input: number;
  /** output and reasoning tokens */
  output: number;
  cache: number;
  /** as OpenCode reckons it, in dollars */
  cost: number;
}

export interface ModelTotals extends TokenTotals {
  provider: string;
  model: string;
}

/** Topic `opencode`; null while the service is off. */
export interface OpencodeUsage {
  today: TokenTotals;
  week: TokenTotals;
  month: TokenTotals;
  /** the last 30 days, at most 6, largest first */
  models: ModelTotals[];
  /** ms since 1970 of the newest answer; 0 without one */
  last_at: number;
  last_model: string | null;
  error: string | null;
  paused: boolean;
}

/** Topic `script:peripherals`: the peripherals script's output. */
export interface PeripheralsScript {
  text?: string;
  tooltip?: string;
  [key: string]: unknown;
}

type NoArgs = Record<string, never>;
interface Command<A, R> {
  args: A;
  reply: R;
}

/** Every command the UI may send. */
export interface Commands {
  // generic
  power: Command<{ action: string }, null>;
  launch: Command<{ program: string; args: string[] }, null>;
  open_uri: Command<{ uri: string }, null>;
  open_start_menu: Command<NoArgs, null>;
  /** one "[ui] <label>: <message>" line in the program's diagnostics */
  ui_log: Command<{ message: string }, null>;
  hub_get: Command<{ topic: string }, unknown>;
  snapshot: Command<NoArgs, Record<string, unknown>>;
  // settings and the bar's stylesheet
  settings_get: Command<NoArgs, SettingsValue>;
  settings_set: Command<{ patch: SettingsValue }, null>;
  settings_widgets: Command<{ mon: string; list: unknown[] }, null>;
  settings_monitors: Command<NoArgs, SettingsMonitor[]>;
  settings_open: Command<NoArgs, null>;
  settings_folder: Command<NoArgs, null>;
  settings_reload: Command<NoArgs, null>;
  bar_css_get: Command<NoArgs, string>;
  bar_css_set: Command<{ css: string }, null>;
  bar_css_reset: Command<NoArgs, string>;
  bar_css_open: Command<NoArgs, null>;
  // bar
  set_bar_islands: Command<{ rects: RectTuple[]; radius: number }, null>;
  popup_open: Command<{ kind: string; anchor: RectTuple; hover?: boolean }, null>;
  popup_close: Command<NoArgs, null>;
  popup_ready: Command<{ kind: string; size: [number, number] }, null>;
  home_apps: Command<NoArgs, HomeApp[]>;
  home_run: Command<{ id: string }, null>;
  // desktop
  desk_surface: Command<NoArgs, DeskSurface | null>;
  desk_covered: Command<NoArgs, boolean>;
  desk_drag: Command<{ entry: unknown; x: number; y: number }, null>;
  desk_handoff: Command<{ payload: unknown; x: number; y: number }, boolean>;
  desk_layout: Command<NoArgs, DeskLayout>;
  desk_layout_save: Command<{ key: string; layout: MonitorLayout }, null>;
  desk_move: Command<
    { from: string; to: string; id: string; kind: string; fromFolder?: string; target: unknown },
    unknown
  >;
  desk_reset_styles: Command<NoArgs, null>;
  desk_rename: Command<{ id: string; name: string }, unknown>;
  desk_open: Command<{ id: string }, null>;
  desk_ready: Command<{ ready: boolean }, null>;
  desk_properties: Command<{ id: string }, null>;
  desk_reveal: Command<{ id: string }, null>;
  desk_empty_bin: Command<NoArgs, boolean>;
  desk_keyboard: Command<{ on: boolean }, null>;
  desk_pick_face: Command<NoArgs, string | null>;
  desk_shell_menu: Command<{ id: string; x: number; y: number; extended: boolean }, null>;
  desk_drop: Command<{ target: string; paths: string[]; x: number; y: number }, boolean>;
  desk_edit_name: Command<{ id: string }, string | null>;
  desk_delete: Command<{ ids: string[]; permanent: boolean }, boolean>;
  /** physical pixels of the screen */
  set_hit_regions: Command<{ regions: RectTuple[] }, null>;
  set_hit_lock: Command<{ locked: boolean }, null>;
  /** PNG bytes */
  file_icon: Command<{ path: string; size: number }, ArrayBuffer>;
  // media and sound
  volume_toggle_mute: Command<{ music?: boolean }, null>;
  /** percent; music: the music widget's device */
  volume_step: Command<{ step: number; music?: boolean | null }, null>;
  volume_set: Command<{ level: number; music?: boolean | null }, null>;
  /** "play_pause", "previous" or "next" */
  media_control: Command<{ action: string }, null>;
  /** the cover's image bytes */
  media_thumbnail: Command<NoArgs, ArrayBuffer>;
  mixer_apps: Command<NoArgs, MixerApp[]>;
  mixer_set: Command<{ key: string; level?: number | null; muted?: boolean | null }, null>;
  /** null, or the failure's text */
  audio_set_default: Command<{ id: string }, null>;
  /** the volume of the audio sessions playing a media source */
  app_volume: Command<{ source: string }, AppVolume | null>;
  app_volume_set: Command<{ source: string; level?: number | null; muted?: boolean | null }, null>;
  // Spotify
  spotify_status: Command<NoArgs, SpotifyStatus>;
  spotify_set_client: Command<{ clientId: string }, null>;
  spotify_logout: Command<NoArgs, null>;
  /** null: switched off or nothing plays */
  spotify_track: Command<NoArgs, SpotifyTrack | null>;
  /** the saved state afterwards */
  spotify_like: Command<{ on: boolean }, boolean>;
  spotify_playlists: Command<NoArgs, SpotifyPlaylist[]>;
  spotify_add_to_playlist: Command<{ playlist: string }, null>;
  /** resolves when the browser's sign-in is done */
  spotify_login: Command<NoArgs, null>;
  // system monitors and the network log
  sys_history: Command<NoArgs, SysStats[]>;
  procs_watch: Command<NoArgs, null>;
  battery_files: Command<NoArgs, { state: string | null; history: string | null }>;
  net_connections: Command<NoArgs, ConnectionsReply>;
  netlog_open: Command<NoArgs, null>;
  netlog_read: Command<{ minutes: number }, NetlogReply>;
  netlog_blocked: Command<NoArgs, BlockEntry[]>;
  /** the block script's answer (possibly empty) */
  netlog_block: Command<{ kind: string; target: string; until: string }, string>;
  netlog_unblock: Command<{ kind: string; target: string }, string>;
  netlog_enable_dns: Command<NoArgs, null>;
  // usage and custom items
  claude_info: Command<NoArgs, { claude_code: boolean; own_token: boolean }>;
  claude_set_token: Command<{ token: string }, null>;
  claude_refresh: Command<NoArgs, null>;
  claude_running: Command<{ exes: string[] }, string[]>;
  claude_apps: Command<NoArgs, WindowApp[]>;
  custom_exec: Command<{ shell: string; command: string }, null>;
  custom_refresh: Command<{ id: string }, null>;
  custom_test: Command<{ shell: string; command: string }, TestReply>;
  // updates
  update_check: Command<NoArgs, UpdateInfo | null>;
  /** ends the program once the installer has started: no reply then */
  update_install: Command<NoArgs, null>;
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type ReplyOf<K extends CommandName> = Commands[K]['reply'];

/** The commands the program answers. */
export const builtCommands = [
  'power',
  'launch',
  'open_uri',
  'open_start_menu',
  'ui_log',
  'hub_get',
  'snapshot',
  'settings_get',
  'settings_set',
  'settings_widgets',
  'settings_monitors',
  'settings_open',
  'settings_folder',
  'settings_reload',
  'bar_css_get',
  'bar_css_set',
  'bar_css_reset',
  'bar_css_open',
  'set_bar_islands',
  'popup_open',
  'popup_ready',
  'popup_close',
  'home_apps',
  'home_run',
  'desk_surface',
  'desk_covered',
  'desk_drag',
  'desk_handoff',
  'desk_layout',
  'desk_layout_save',
  'desk_move',
  'desk_reset_styles',
  'desk_rename',
  'desk_open',
  'desk_ready',
  'desk_properties',
  'desk_reveal',
  'desk_empty_bin',
  'desk_keyboard',
  'desk_pick_face',
  'desk_shell_menu',
  'desk_drop',
  'desk_edit_name',
  'desk_delete',
  'set_hit_regions',
  'set_hit_lock',
  'file_icon',
  'volume_toggle_mute',
  'volume_step',
  'volume_set',
  'media_control',
  'media_thumbnail',
  'mixer_apps',
  'mixer_set',
  'audio_set_default',
  'app_volume',
  'app_volume_set',
  'spotify_status',
  'spotify_set_client',
  'spotify_logout',
  'spotify_track',
  'spotify_like',
  'spotify_playlists',
  'spotify_add_to_playlist',
  'spotify_login',
  'sys_history',
  'procs_watch',
  'battery_files',
  'net_connections',
  'netlog_open',
  'netlog_read',
  'netlog_blocked',
  'netlog_block',
  'netlog_unblock',
  'netlog_enable_dns',
  'claude_info',
  'claude_set_token',
  'claude_refresh',
  'claude_running',
  'claude_apps',
  'custom_exec',
  'custom_refresh',
  'custom_test',
  'update_check',
  'update_install',
] as const satisfies readonly CommandName[];

/**
 * Not built yet: the program answers these with "Command <name> not found". They can be
 * sent only through `tryInvoke`, whose result the caller has to look at.
 */
export const notBuiltCommands = [] as const satisfies readonly CommandName[];

export type BuiltCommand = (typeof builtCommands)[number];
export type NotBuiltCommand = (typeof notBuiltCommands)[number];

// Every command is in exactly one of the two lists (a type error otherwise).
type Unlisted = Exclude<CommandName, BuiltCommand | NotBuiltCommand>;
type InBoth = BuiltCommand & NotBuiltCommand;
const everyCommandListedOnce: [Unlisted, InBoth] extends [never, never] ? true : never = true;
void everyCommandListedOnce;

/** The hub topics: the value kept for each, as `subscribeTopic` hands it over. */
export interface Topics {
  settings: SettingsValue;
  'bar-css': string;
  'sys-stats': SysStats;
  'top-processes': TopProcesses;
  'desktop-items': DeskItems;
  'desk-icons-on': boolean;
  'desk-layout': DeskLayout;
  'recycle-bin': RecycleBinState;
  claude: ClaudeUsage | null;
  codex: CodexUsage | null;
  opencode: OpencodeUsage | null;
  vpn: VpnState;
  /** null: no session, or no title */
  media: MediaState | null;
  /** the source ids of every media session, sorted */
  'media-sources': string[];
  /** null: no output device */
  volume: VolumeState | null;
  'music-volume': VolumeState | null;
  'audio-devices': AudioDevice[];
  spotify: SpotifyStatus;
  update: UpdateInfo | null;
  'update-progress': UpdateProgress;
  [bar: `bar-visible:${string}`]: boolean;
  [bar: `active-window:${string}`]: ActiveWindowState;
  /** published by the custom-item runner after each run of the item's command */
  [item: `custom:${string}`]: CustomOutput;
  'script:peripherals': PeripheralsScript | null;
  [script: `script:${string}`]: unknown;
}

/** One file drag-and-drop event of the page's web view. */
export interface FileDragDrop {
  type: 'enter' | 'over' | 'drop' | 'leave';
  /** the dragged paths ("enter" and "drop") */
  paths?: string[];
  position?: [number, number];
}

/** Events sent to one window. */
export interface Events {
  /** the anchor's [width, height] in CSS pixels for a hover popup, else null */
  'popup:show': { kind: string; from: [number, number] | null };
  'popup:closing': null;
  'popup:hidden': null;
  'desk:covered': boolean;
  'desk:drag': { entry: unknown; x: number; y: number } | null;
  'desk:handoff': unknown;
  'desk:outside': null;
  /** the id of the item whose rename was chosen in the shell's menu */
  'desk:rename-item': string;
  /** files dragged over this page from another program (position in physical pixels of the page) */
  'webview:drag-drop': FileDragDrop;
}

export type TopicName = keyof Topics;
/** A topic's change reaches every page as an event of the topic's name. */
export type EventName = keyof Events | TopicName;
export type PayloadOf<K extends EventName> = K extends keyof Events
  ? Events[K]
  : K extends TopicName
    ? Topics[K]
    : never;
