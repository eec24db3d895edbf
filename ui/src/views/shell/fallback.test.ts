// Its own file: the fallback replaces this test page's whole document.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { page } from '../../lib/page';
import { fallbackErrorDocument } from './fallback';
import { boot } from './boot';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('builds a transparent page that says only the status, in a comment', () => {
  const doc = new DOMParser().parseFromString(fallbackErrorDocument(503, 'secret detail'), 'text/html');
  expect(doc.title).toBe('Kelvane');
  expect(doc.body.childNodes).toHaveLength(1);
  expect(doc.body.firstChild?.nodeType).toBe(Node.COMMENT_NODE);
  expect(doc.body.firstChild?.textContent).toBe('Server error (503): show nothing over the desktop, retry shortly.');
  expect(doc.documentElement.outerHTML).not.toContain('secret detail');
  expect(doc.head.querySelector('style')?.textContent).toMatch(/html,body\{margin:0;background:transparent\}/);
  expect(doc.head.querySelector('script')?.textContent).toMatch(/location\.reload\(\)\},1500\)/);
});

it('replaces the document when not even ErrorView can be shown, and reloads after 1500 ms', async () => {
  const reload = vi.spyOn(page, 'reload').mockImplementation(() => {});
  const target = document.createElement('div');
  document.body.append(target);
  window.__cvTestFail = 'error-view';
  await boot(target);
  expect(document.title).toBe('Kelvane');
  expect(document.body.innerHTML).toBe('<!--Server error (500): show nothing over the desktop, retry shortly.-->');
  vi.advanceTimersByTime(1499);
  expect(reload).not.toHaveBeenCalled();
  vi.advanceTimersByTime(1);
  expect(reload).toHaveBeenCalledTimes(1);
});
