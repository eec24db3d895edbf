// A scriptable stand-in for the shell transport: replies and listener registrations can be
// answered at once or held until the test releases them.
import type { Transport } from '../lib/shell/transport';

export interface Request {
  cmd: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

type Reply = (args: Record<string, unknown>) => unknown;

export class FakeTransport implements Transport {
  /** every request in the order sent */
  readonly requests: Request[] = [];
  /** commands answered at once (a thrown error becomes the rejection); others wait */
  readonly replies = new Map<string, Reply>();
  /** when false, listen() waits for completeRegistrations() */
  autoRegister = true;
  unlistened = 0;

  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  private held: (() => void)[] = [];

  constructor(private labelText = 'bar-0') {}

  readonly window = {
    show: async () => {},
    hide: async () => {},
    setFocus: async () => {},
    unminimize: async () => {},
    minimize: async () => {},
    close: async () => {},
    startDragging: async () => {},
    startResizeDragging: async () => {},
  };

  label(): string {
    return this.labelText;
  }

  request(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return new Promise((resolve, reject) => {
      this.requests.push({ cmd, args, resolve, reject });
      const reply = this.replies.get(cmd);
      if (!reply) return;
      try {
        resolve(reply(args));
      } catch (err) {
        reject(err);
      }
    });
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
    const register = (): (() => void) => {
      let set = this.listeners.get(event);
      if (!set) this.listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        this.unlistened++;
        set.delete(handler);
      };
    };
    if (this.autoRegister) return Promise.resolve(register());
    return new Promise((resolve) => this.held.push(() => resolve(register())));
  }

  completeRegistrations(): void {
    const held = this.held;
    this.held = [];
    for (const done of held) done();
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  sent(cmd: string): Request[] {
    return this.requests.filter((r) => r.cmd === cmd);
  }
}

/** Lets pending promise callbacks run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}
