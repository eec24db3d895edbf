import { page } from '../../lib/page';

/** The last-resort page, for when not even ErrorView can be shown. The message is not shown. */
export function fallbackErrorDocument(status: number, _message: string): string {
  return (
    '<!doctype html><html lang="ru"><head><meta charset="utf-8"><title>Kelvane</title>' +
    '<style>html,body{margin:0;background:transparent}</style>' +
    '<script>setTimeout(function(){location.reload()},1500)</script></head>' +
    `<body><!--Server error (${status}): show nothing over the desktop, retry shortly.--></body></html>`
  );
}

/**
 * Replaces the head and body with the fallback document. Markup inserted this way never
 * runs its script (and the page's script policy would refuse it anyway), so the reload is
 * armed from here.
 */
export function showFallbackDocument(status: number, message: string): void {
  const doc = new DOMParser().parseFromString(fallbackErrorDocument(status, message), 'text/html');
  document.documentElement.innerHTML = doc.documentElement.innerHTML;
  setTimeout(() => page.reload(), 1500);
}
