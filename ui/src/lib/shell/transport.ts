// The seam between the web UI and whatever hosts it. The browser host speaks over a
// WebSocket; another host (a real web view) would supply its own implementation.

/** Operations on the window that shows this page. */
export interface WindowOps {
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  unminimize(): Promise<void>;
  minimize(): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
  /** Sizes the window by one edge or corner while the pressed button is held. */
  startResizeDragging(direction: ResizeDirection): Promise<void>;
}

export type ResizeDirection =
  'North' | 'South' | 'East' | 'West' | 'NorthEast' | 'NorthWest' | 'SouthEast' | 'SouthWest';

export interface Transport {
  /** Sends a command; resolves with its JSON value (or an ArrayBuffer for raw bytes),
   *  rejects with the error text exactly as the native side wrote it. */
  request(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Starts listening for a named event; resolves with the function that stops it. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /** The label of the window that shows this page. */
  label(): string;
  readonly window: WindowOps;
}

let current: Transport | null = null;

export function setTransport(t: Transport | null): void {
  current = t;
}

export function transport(): Transport {
  if (!current) throw new Error('no shell transport');
  return current;
}
