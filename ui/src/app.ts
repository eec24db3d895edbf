// The application: installs the transport (taking over the entry page's bridge) and starts
// the root view. Evaluating this module starts nothing: the entry script calls `start` once
// the page's first request is answered.
import { installTransport } from './lib/shell/install';
import { boot, type RootLoader } from './views/shell/boot';

export function start(loadRoot?: RootLoader): void {
  installTransport();
  void boot(document.getElementById('app')!, loadRoot);
}
