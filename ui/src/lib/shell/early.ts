// Waiting on the bridge the entry page opened (see index.html and installBrowserTransport).
import type { EarlyBridge } from './browser';

/** How long the application's code waits for the early reply at most. */
export const EARLY_WAIT_MS = 1000;

const CLOSING = 2;

/** What the wait reads of the early bridge (the page's own WebSocket fits as it is). */
export type EarlyWait = Pick<EarlyBridge, 'frames' | 'requests' | 'wake'> & { socket: { readonly readyState: number } };

function idsOf(requests: string[]): Set<number> {
  const ids = new Set<number>();
  for (const text of requests) {
    try {
      const id = (JSON.parse(text) as { id?: unknown }).id;
      if (typeof id === 'number') ids.add(id);
    } catch {
      // not a request this page can wait for
    }
  }
  return ids;
}

function replyId(frame: unknown): unknown {
  if (typeof frame !== 'string') return undefined;
  try {
    return (JSON.parse(frame) as { id?: unknown }).id;
  } catch {
    return undefined;
  }
}

/**
 * Resolves once every request the entry page sent early has its reply among the kept
 * frames, or the socket is closing, or `limitMs` passed; at once without an early bridge.
 */
export function afterEarlyReply(
  bridge: EarlyWait | undefined,
  limitMs = EARLY_WAIT_MS,
  timer: (done: () => void, ms: number) => unknown = setTimeout,
): Promise<void> {
  if (!bridge) return Promise.resolve();
  const ids = idsOf(bridge.requests ?? []);
  const done = () => {
    if (bridge.socket.readyState >= CLOSING) return true;
    const answered = new Set(bridge.frames.map(replyId));
    return [...ids].every((id) => answered.has(id));
  };
  if (done()) return Promise.resolve();
  return new Promise((resolve) => {
    const finish = () => {
      bridge.wake = undefined;
      resolve();
    };
    bridge.wake = () => {
      if (done()) finish();
    };
    timer(finish, limitMs);
  });
}
