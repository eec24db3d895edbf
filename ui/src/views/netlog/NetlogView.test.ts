// The view's requests against a fake bridge on a fake clock: the start, the poll and what
// stops it, the minutes, and the texts of outside origin shown as text.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { setTransport } from '../../lib/shell/transport';
import { resetFileIconCache } from '../../lib/file-icons';
import { FakeTransport, flush } from '../../test/fake-transport';
import NetlogView from './NetlogView.svelte';
import type { ConnRow, DomainRow, NetlogReply } from '../../lib/payloads';

const fake = new FakeTransport('netlog');
const ops: string[] = [];

const dom = (domain: string, last = Date.now()): DomainRow => ({
  last,
  domain,
  procs: [],
  ips: [],
  hits: 1,
  failed: false,
});
const con = (remote: string): ConnRow => ({
  proc: { name: 'app', exe: '' },
  pid: 1,
  domain: null,
  remote,
  port: 443,
  route: 'direct',
  count: 1,
});
let answer: NetlogReply;

beforeAll(() => {
  setTransport(fake);
  for (const op of ['show', 'setFocus', 'close'] as const)
    fake.window[op] = async () => {
      ops.push(op);
    };
});

beforeEach(() => {
  vi.useFakeTimers({ now: new Date(2026, 11, 16, 12, 0, 0) });
  ops.length = 0;
  fake.requests.length = 0;
  fake.replies.clear();
  resetFileIconCache();
  answer = { dns_enabled: true, minutes: 5, domains: [dom('a.example')], conns: [con('203.0.113.1')] };
  fake.replies.set('netlog_read', () => answer);
  fake.replies.set('netlog_blocked', () => []);
  fake.replies.set('file_icon', () => {
    throw 'no icon';
  });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
});

afterEach(() => {
  vi.useRealTimers();
});

async function step(ms: number) {
  await vi.advanceTimersByTimeAsync(ms);
  await flush();
}

const reads = () => fake.sent('netlog_read').map((r) => r.args.minutes);

describe('the Netlog view', () => {
  it('shows its window only once both first answers are in, then polls every 1.5 s after each answer', async () => {
    fake.replies.delete('netlog_blocked');
    render(NetlogView);
    await flush();
    expect(reads()).toEqual([5]);
    expect(fake.sent('netlog_blocked')).toHaveLength(1);
    await step(3000);
    expect(ops).toEqual([]); // still waiting for the block list
    expect(reads()).toEqual([5]);

    fake.sent('netlog_blocked')[0].resolve([]);
    await flush();
    expect(ops).toEqual(['show', 'setFocus']);
    await step(1499);
    expect(reads()).toHaveLength(1);
    await step(1);
    expect(reads()).toHaveLength(2);

    // A read that takes long delays the next one: they never overlap.
    fake.replies.delete('netlog_read');
    await step(1500);
    expect(reads()).toHaveLength(3);
    await step(6000);
    expect(reads()).toHaveLength(3);
    fake.sent('netlog_read')[2].reject('busy');
    await flush();
    await step(1500);
    expect(reads()).toHaveLength(4);
  });

  it('makes no read while paused or while the page is hidden', async () => {
    const { getByTitle } = render(NetlogView);
    await flush();
    await step(1500);
    expect(reads()).toHaveLength(2);

    await fireEvent.click(getByTitle('Пауза / продолжить'));
    await step(6000);
    expect(reads()).toHaveLength(2);
    await fireEvent.click(getByTitle('Пауза / продолжить'));
    await step(1500);
    expect(reads()).toHaveLength(3);

    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    await step(6000);
    expect(reads()).toHaveLength(3);
  });

  it('resets only the domains on a minutes change and drops an older answer that comes late', async () => {
    const { container } = render(NetlogView);
    await flush();
    await step(1500);
    answer = {
      ...answer,
      domains: [dom('a.example'), dom('b.example')],
      conns: [con('203.0.113.1'), con('203.0.113.2')],
    };
    fake.replies.delete('netlog_read');
    await step(1500); // a poll read with minutes 5 is under way
    const late = fake.sent('netlog_read').at(-1)!;

    fake.replies.set('netlog_read', (args) => ({ ...answer, minutes: args.minutes, domains: [dom('b.example')] }));
    await fireEvent.click(container.querySelector('[data-minutes="15"]')!);
    await flush();
    expect(reads().at(-1)).toBe(15);
    late.resolve({ ...answer, domains: [dom('old.example')] });
    await flush();

    const rows = [...container.querySelectorAll('.body .row')];
    expect(rows.map((r) => r.getAttribute('data-key'))).toEqual(['b.example']);
    expect(rows.some((r) => r.classList.contains('fresh') || r.classList.contains('gone'))).toBe(false);

    // The connection tracker carried on: the new connection is marked as new.
    await fireEvent.click(container.querySelector('[data-tab="conns"]')!);
    await flush();
    const fresh = [...container.querySelectorAll('.body .row.fresh')].map((r) => r.getAttribute('data-key'));
    expect(fresh).toEqual(['1|203.0.113.2|443']);
  });

  it('shows names from outside as text and runs nothing they hold', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    answer = {
      ...answer,
      domains: [{ ...dom(evil), procs: [{ name: evil, exe: 'C:\\' + evil }], ips: [evil] }],
      conns: [{ ...con(evil), domain: evil, proc: { name: evil, exe: '' } }],
    };
    fake.replies.set('netlog_blocked', () => [{ kind: evil, target: evil, until: evil, how: evil }]);
    const { container } = render(NetlogView);
    await flush();
    for (const tab of ['domains', 'conns', 'blocked']) {
      await fireEvent.click(container.querySelector(`[data-tab="${tab}"]`)!);
      await flush();
      expect(container.querySelector('.body img')).toBeNull();
      expect(container.querySelector('.body')!.textContent).toContain(evil);
    }
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });
});
