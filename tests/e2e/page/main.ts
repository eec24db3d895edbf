// The echo program's page: the browser host's transport, reachable from the test.
import { installBrowserTransport } from '../../../ui/src/lib/shell/browser';

interface EchoPage {
  label: string;
  events: { event: string; payload: unknown }[];
  request(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** A request whose reply is raw bytes, as the page sees it. */
  requestBytes(cmd: string, args?: Record<string, unknown>): Promise<{ isArrayBuffer: boolean; bytes: number[] }>;
}

declare global {
  interface Window {
    echo?: EchoPage;
  }
}

const t = installBrowserTransport();
if (t) {
  const page: EchoPage = {
    label: t.label(),
    events: [],
    request: (cmd, args = {}) => t.request(cmd, args),
    requestBytes: async (cmd, args = {}) => {
      const r = await t.request(cmd, args);
      return {
        isArrayBuffer: r instanceof ArrayBuffer,
        bytes: r instanceof ArrayBuffer ? [...new Uint8Array(r)] : [],
      };
    },
  };
  for (const name of ['echo:event', 'echo:tray']) {
    void t.listen(name, (payload) => page.events.push({ event: name, payload }));
  }
  document.getElementById('label')!.textContent = t.label();
  window.echo = page;
}
