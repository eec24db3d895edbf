import { describe, expect, it } from 'vitest';
import {
  addressText,
  blockMatches,
  blockTimeText,
  clampMenu,
  connMatches,
  connTargets,
  domainMatches,
  domainTargets,
  footerText,
  sortConns,
  sortDomains,
  untilText,
  type Duration,
} from './model';
import type { TrackedRow } from './track';
import type { ConnRow, DomainRow } from '../../lib/payloads';

const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0, ms = 0) =>
  new Date(y, mo - 1, d, h, mi, s, ms).getTime();

const domain = (over: Partial<DomainRow> = {}): DomainRow => ({
  last: 0,
  domain: 'example.com',
  procs: [],
  ips: [],
  hits: 1,
  failed: false,
  ...over,
});
const conn = (over: Partial<ConnRow> = {}): ConnRow => ({
  proc: { name: 'app', exe: 'C:\\Apps\\app.exe' },
  pid: 10,
  domain: null,
  remote: '203.0.113.5',
  port: 443,
  route: 'direct',
  count: 1,
  ...over,
});
const tracked = <T>(data: T, gone: number | null = null, key = ''): TrackedRow<T> => ({
  key,
  data,
  first: 0,
  fresh: false,
  gone,
});

describe('addressText', () => {
  it.each([
    ['203.0.113.5', 443, '203.0.113.5:443'],
    ['2001:db8::1', 443, '[2001:db8::1]:443'],
    ['::ffff:10.0.0.1', 80, '[::ffff:10.0.0.1]:80'],
  ])('%s port %d → %s', (remote, port, text) => expect(addressText(remote, port)).toBe(text));
});

describe('untilText', () => {
  it.each<[string, Duration, number, string]>([
    ['15 minutes', '15m', local(2026, 12, 16, 10, 0, 0), '2026-12-16T10:15:00'],
    ['an hour across midnight', '1h', local(2026, 12, 16, 23, 30, 5), '2026-12-17T00:30:05'],
    ['end of day at 23:59:30', 'day', local(2026, 12, 16, 23, 59, 30), '2026-12-17T00:00:00'],
    ['end of day at midnight itself', 'day', local(2026, 12, 16, 0, 0, 0), '2026-12-17T00:00:00'],
    ['end of the year', 'day', local(2026, 12, 31, 8, 0, 0), '2027-01-01T00:00:00'],
    ['end of February in a leap year', 'day', local(2028, 2, 28, 12, 0, 0), '2028-02-29T00:00:00'],
    ['single-digit parts padded', '15m', local(2027, 1, 2, 3, 4, 5, 999), '2027-01-02T03:19:05'],
    ['never', 'never', local(2026, 12, 16, 10), 'never'],
  ])('%s', (_, d, now, text) => expect(untilText(d, now)).toBe(text));
});

describe('blockTimeText', () => {
  const now = local(2026, 12, 16, 12, 0, 0);
  it.each([
    ['', 'навсегда'],
    ['never', 'навсегда'],
    ['soon', 'soon'],
    ['12345', '12345'],
    ['2026-13-45T99:00:00', '2026-13-45T99:00:00'],
    ['2026-12-16T11:59:59', 'истекло (снимется)'],
    ['2026-12-16T12:00:00', 'истекло (снимется)'],
    ['2026-12-16T18:30:00', 'до 18:30'],
    ['2026-12-17T00:00:00', 'до 17.12 00:00'],
    ['2027-01-05T09:05:00', 'до 05.01 09:05'],
  ])('%j → %s', (until, text) => expect(blockTimeText(until, now)).toBe(text));
});

describe('clampMenu', () => {
  // A 380 x 200 menu in a 980 x 640 window.
  it.each([
    [100, 100, { left: 100, top: 100 }],
    [900, 100, { left: 592, top: 100 }],
    [100, 600, { left: 100, top: 432 }],
    [975, 635, { left: 592, top: 432 }],
    [2, 3, { left: 8, top: 8 }],
  ])('pointer at %d,%d', (x, y, pos) => expect(clampMenu(x, y, 380, 200, 980, 640)).toEqual(pos));

  it('keeps the left and top margin when the window is smaller than the menu', () => {
    expect(clampMenu(50, 50, 380, 700, 300, 640)).toEqual({ left: 8, top: 8 });
  });
});

describe('filters', () => {
  const d = domain({
    domain: 'cdn.example.com',
    ips: ['198.51.100.7', '2001:db8::5'],
    procs: [{ name: 'Firefox', exe: 'C:\\ff\\firefox.exe' }],
  });
  it.each([
    ['', true],
    ['cdn.example', true],
    ['198.51.100.7 2001', true], // the addresses are joined with single spaces
    ['firefox', true],
    ['ff\\firefox', false], // the path is not searched
    ['com 198', true], // across fields: domain and first address
    ['nothing', false],
  ])('domain with %j: %s', (f, shown) => expect(domainMatches(d, f)).toBe(shown));

  const c = conn({
    proc: { name: 'Telegram', exe: 'C:\\t\\telegram.exe' },
    domain: null,
    remote: '149.154.167.50',
    port: 443,
    route: 'vpn',
  });
  it.each([
    ['telegram', true],
    ['149.154', true],
    ['443', true],
    ['vpn', true],
    ['50 443 vpn', true],
    ['null', false], // a missing domain is not the word null
    ['напрямую', false],
  ])('connection with %j: %s', (f, shown) => expect(connMatches(c, f)).toBe(shown));

  it.each([
    [{ kind: 'process', target: 'C:\\x\\a.exe', until: 'never', how: 'Firewall' }, 'программа', true],
    [{ kind: 'ip', target: '203.0.113.7', until: 'never', how: 'Firewall' }, 'ip 203', true],
    [{ kind: 'domain', target: 'ads.example.com', until: 'never', how: 'hosts + Firewall' }, 'hosts + firewall', true],
    [{ kind: 'domain', target: 'ads.example.com', until: 'never', how: 'hosts' }, 'домен ads', true],
  ])('block %j with %j: %s', (b, f, shown) => expect(blockMatches(b, f)).toBe(shown));
});

describe('block targets', () => {
  it('offers a domain row its domain, then each program that has a path', () => {
    const t = domainTargets(
      domain({
        domain: 'a.example',
        procs: [
          { name: 'chrome', exe: 'C:\\c\\chrome.exe' },
          { name: 'завершён', exe: '' },
          { name: 'System', exe: '' },
        ],
      }),
    );
    expect(t).toEqual([
      { kind: 'domain', label: 'a.example', value: 'a.example' },
      { kind: 'process', label: 'chrome', value: 'C:\\c\\chrome.exe' },
    ]);
  });

  it.each([
    [
      'with domain and path',
      conn({ domain: 'x.example' }),
      [
        { kind: 'domain', label: 'x.example', value: 'x.example' },
        { kind: 'process', label: 'app', value: 'C:\\Apps\\app.exe' },
        { kind: 'ip', label: '203.0.113.5', value: '203.0.113.5' },
      ],
    ],
    [
      'without either',
      conn({ proc: { name: 'pid 7', exe: '' } }),
      [{ kind: 'ip', label: '203.0.113.5', value: '203.0.113.5' }],
    ],
  ])('offers a connection row %s its targets', (_, row, targets) => expect(connTargets(row)).toEqual(targets));
});

describe('order', () => {
  it('puts live domains first, each group newest first', () => {
    const rows = [
      tracked(domain({ domain: 'old-gone', last: 5 }), 1),
      tracked(domain({ domain: 'old', last: 1 })),
      tracked(domain({ domain: 'new-gone', last: 9 }), 1),
      tracked(domain({ domain: 'new', last: 8 })),
    ];
    expect(sortDomains(rows).map((r) => r.data.domain)).toEqual(['new', 'old', 'new-gone', 'old-gone']);
  });

  it('puts live connections first, each group by program name (as the page compares text) then remote', () => {
    const rows = [
      tracked(conn({ proc: { name: 'Браузер', exe: '' }, remote: '1.1.1.1' })),
      tracked(conn({ proc: { name: 'a', exe: '' }, remote: '9.9.9.9' }), 1),
      tracked(conn({ proc: { name: 'a', exe: '' }, remote: '8.8.8.8' })),
      tracked(conn({ proc: { name: 'B', exe: '' }, remote: '2.2.2.2' })),
      tracked(conn({ proc: { name: 'a', exe: '' }, remote: '10.0.0.1' })),
    ];
    expect(sortConns(rows).map((r) => `${r.data.proc.name} ${r.data.remote}`)).toEqual([
      'a 10.0.0.1',
      'a 8.8.8.8',
      'B 2.2.2.2', // not by bytes, where "B" would come before "a"
      'Браузер 1.1.1.1',
      'a 9.9.9.9',
    ]);
  });
});

describe('footerText', () => {
  it('counts live connections and those through the VPN, ignoring gone ones', () => {
    const rows = [tracked(conn({ route: 'vpn' })), tracked(conn({ route: 'vpn' }), 1), tracked(conn({ route: 'lan' }))];
    expect(footerText('conns', 5, rows)).toBe('2 соединений · через VPN 1 · правый клик — заблокировать');
  });
  it.each([
    [1, 'DNS-запросы за 1 мин · новые подсвечиваются · правый клик — заблокировать'],
    [60, 'DNS-запросы за 1 ч · новые подсвечиваются · правый клик — заблокировать'],
  ])('writes %d minutes on the Domains tab', (m, text) => expect(footerText('domains', m, [])).toBe(text));
});
