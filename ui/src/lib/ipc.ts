// The only way views talk to the native side: requests, events, hub topics and a few
// wrappers for commands that many widgets use. Everything goes through the installed
// shell transport.
import type { ArgsOf, BuiltCommand, CommandName, EventName, PayloadOf, ReplyOf, TopicName, Topics } from './contract';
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

/** What `tryInvoke` resolves with: the reply, or the error text and whether the program lacks the command. */
export type Outcome<T> = { ok: true; value: T } | { ok: false; error: string; notBuilt: boolean };

// A command with no arguments may be sent without an arguments object.
type ArgsParam<K extends CommandName> = NoArgsOf<K> extends true ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];
type NoArgsOf<K extends CommandName> = Record<string, never> extends ArgsOf<K> ? true : false;

/** Sends a command the program has. Resolves with its reply, rejects with the error text unchanged. */
export async function invoke<K extends BuiltCommand>(cmd: K, ...args: ArgsParam<K>): Promise<ReplyOf<K>> {
  return (await transport().request(cmd, (args[0] ?? {}) as Record<string, unknown>)) as ReplyOf<K>;
}

/**
 * Sends any command of the contract, also one not built yet, and never rejects: the caller
 * sees a failure, and a "not built" one, in the outcome.
 */
export async function tryInvoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<Outcome<ReplyOf<K>>> {
  try {
    const value = (await transport().request(cmd, (args[0] ?? {}) as Record<string, unknown>)) as ReplyOf<K>;
    return { ok: true, value };
  } catch (err) {
    const error = typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);
    return { ok: false, error, notBuilt: error === `Command ${cmd} not found` };
  }
}

let nextListenerId = 1;

/** Listens for events of one name from any emitter; resolves with the function that stops it. */
export async function listen<K extends EventName>(event: K, handler: EventHandler<PayloadOf<K>>): Promise<Unlisten> {
  const id = nextListenerId++;
  return transport().listen(event, (payload) => handler({ event, id, payload: payload as PayloadOf<K> }));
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
export function subscribeTopic<K extends TopicName>(topic: K, handler: (value: Topics[K] | null) => void): Unlisten {
  let gotEvent = false;
  let stopped = false;

  const registration = listen(topic, (e) => {
    gotEvent = true;
    handler(e.payload as Topics[K] | null);
  });

  // A failed registration or hub_get is left unhandled: the handler is simply not called.
  void registration.then(() =>
    invoke('hub_get', { topic }).then((stored) => {
      if (!gotEvent && !stopped && stored !== null) handler(stored as Topics[K]);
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
export function openStartMenu(): Promise<null> {
  return invoke('open_start_menu');
}
