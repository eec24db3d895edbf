// Imported first by the entry script: under the browser host this makes its transport
// the current one before any view code runs.
import { installBrowserTransport } from './browser';

installBrowserTransport();
