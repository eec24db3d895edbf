// The application: installs the transport (taking over the entry page's bridge) and starts
// the root view.
import './lib/shell/install';
import { boot } from './views/shell/boot';

void boot(document.getElementById('app')!);
