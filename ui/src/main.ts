// The entry script, kept small: the entry page has sent the page's first request already,
// and the application's code is evaluated once that is answered. The pages of one program
// share one renderer thread, so no page's code stands between another page and its reply.
import { afterEarlyReply } from './lib/shell/early';

void afterEarlyReply(window.__cvBridge).then(() => import('./app'));
