// The entry script, kept small. The entry page has sent the page's first request already;
// meanwhile the application's code and the root view's are evaluated, which only defines
// them, and the application starts once that request is answered. At the reply nothing is
// left to fetch or evaluate before the root view exists: the pages of one program share one
// renderer thread, and a page whose code were evaluated only then would wait behind the
// other pages' views as they draw.
import { afterEarlyReply } from './lib/shell/early';

// Its failure is the start's to report (the error view).
const root = import('./views/shell/RootView.svelte');
root.catch(() => {});

void Promise.all([import('./app'), afterEarlyReply(window.__cvBridge)]).then(([app]) => app.start(() => root));
