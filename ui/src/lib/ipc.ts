// The only way views talk to the native side: requests, events, hub topics and a few
// wrappers for commands that many widgets use. Everything goes through the installed
// shell transport.
import { transport, type WindowOps } from './shell/transport';

/** An event as a listener receives it. */
export interface ShellEvent<T = unknown> {
  event: string;
  /** the number of the listener that received it */
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type Unlisten = () => void;

/** Accepted so call sites match the shell's client; the transport has no per-call options. */
export type InvokeOptions = Record<string, unknown>;
export type ListenOptions = Record<string, unknown>;

/** Sends a command. Resolves with its reply, rejects with the error text unchanged. */
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  _options?: InvokeOptions,
): Promise<T> {
  return (await transport().request(cmd, args)) as T;
}

let nextListenerId = 1;

/** Listens for events of one name from any emitter; resolves with the function that stops it. */
export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  _options?: ListenOptions,
): Promise<Unlisten> {
  const id = nextListenerId++;
  return transport().listen(event, (payload) => handler({ event, id, payload: payload as T }));
}

/** The label the native side gave this page's window; fixed for the life of the page. */
export function currentLabel(): string {
  return transport().label();
}

/** Operations on this page's own window. */
export function currentWindow(): WindowOps {
  return transport().window;
}

/**
 * Calls `handler` with every value of a hub topic: the stored one first (if any and if no
 * event beat it), then each change. The stored value is asked for only once the listener
 * exists, so nothing published in between is lost. Returns the unsubscribe function.
 */
export function subscribeTopic<T = unknown>(topic: string, handler: (value: T) => void): Unlisten {
  let gotEvent = false;
  let stopped = false;

  const registration = listen<T>(topic, (e) => {
    gotEvent = true;
    handler(e.payload);
  });

  // A failed registration or hub_get is left unhandled: the handler is simply not called.
  void registration.then(() =>
    invoke<T | null>('hub_get', { topic }).then((stored) => {
      if (!gotEvent && !stopped && stored !== null) handler(stored);
    }),
  );

  return () => {
    stopped = true;
    registration.then(
      (unlisten) => unlisten(),
      () => {}, // the failure was already reported by the chain above
    );
  };
}

/** Starts a program. A failure only goes to the console. */
export async function launchProgram(program: string, ...args: string[]): Promise<void> {
  try {
    await invoke('launch', { program, args });
  } catch (err) {
    console.error(err);
  }
}

/** Opens an address with the system's handler. A failure only goes to the console. */
export async function openUri(uri: string): Promise<void> {
  try {
    await invoke('open_uri', { uri });
  } catch (err) {
    console.error(err);
  }
}

/** Opens the Start menu; the reply and any rejection are the caller's. */
export function openStartMenu(): Promise<unknown> {
  return invoke('open_start_menu');
}
