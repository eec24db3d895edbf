import './lib/shell/install';
import { boot } from './views/shell/boot';

void boot(document.getElementById('app')!);
