// Payload types of the contract (replies and topic values) that the views use too. They
// live below the views, so that the contract needs nothing of them.

/** Where a desktop window lives, as `desk_surface` answers it (physical pixels). */
export interface DeskSurface {
  key: string;
  monitor: [number, number, number, number];
  work: [number, number, number, number];
  scale: number;
}

/** One item of Explorer's desktop (position in physical screen pixels). */
export interface DeskItem {
  id: string;
  name: string;
  x: number;
  y: number;
  mon: string;
}

export interface DeskItems {
  items: DeskItem[];
  spacing: [number, number];
}

export interface FolderFace {
  kind: 'glyph' | 'image' | string;
  value: string;
}

export interface FolderStyle {
  preview?: string;
  tint?: string;
  label?: string;
  count?: boolean;
  face?: FolderFace;
  faceBg?: string;
}

export interface DeskFolder {
  id: string;
  name: string;
  items: string[];
  c: number;
  r: number;
  style?: FolderStyle;
}

export interface MonitorLayout {
  cells: Record<string, [number, number]>;
  folders: DeskFolder[];
}

export interface DeskLayout {
  monitors?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface ProcInfo {
  name: string;
  exe: string;
}

export interface DomainRow {
  last: number;
  domain: string;
  procs: ProcInfo[];
  ips: string[];
  hits: number;
  failed: boolean;
}

export type Route = 'vpn' | 'lan' | 'direct';

export interface ConnRow {
  proc: ProcInfo;
  pid: number;
  domain: string | null;
  remote: string;
  port: number;
  route: Route;
  count: number;
}

export interface NetlogReply {
  dns_enabled: boolean;
  minutes: number;
  domains: DomainRow[];
  conns: ConnRow[];
}

export interface BlockEntry {
  kind: string;
  target: string;
  until: string;
  how: string;
}

export interface TopProcess {
  name: string;
  exe: string;
  count: number;
  value: number;
}

export interface TopProcesses {
  cpu: TopProcess[];
  mem: TopProcess[];
}

export interface TestReply {
  text: string;
  json: unknown;
  error: string | null;
}

/** One connected monitor as `settings_monitors` lists it, the primary one first. */
export interface SettingsMonitor {
  key: string;
  name: string;
  width: number;
  height: number;
  primary: boolean;
}
