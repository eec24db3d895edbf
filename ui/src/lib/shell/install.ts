// Makes the transport of the host that shows this page the current one; the application
// calls it before any view code runs. The Windows program's own web view when the page runs
// in one, else the browser host.
import { installBrowserTransport } from './browser';
import { installWebViewTransport } from './webview';

export function installTransport(): void {
  if (!installWebViewTransport()) installBrowserTransport();
}
