import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './shell/transport';
import { FakeTransport, flush } from '../test/fake-transport';
import { invoke, launchProgram, listen, openStartMenu, openUri, subscribeTopic } from './ipc';

let fake: FakeTransport;

beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});

afterEach(() => setTransport(null));

// Each case is a script run against one subscription to "t"; the listener registration and
// the hub_get reply are held until the script releases them.
type Step =
  | ['register']
  | ['reply', unknown]
  | ['emit', unknown]
  | ['unsubscribe'];

const cases: { name: string; steps: Step[]; delivered: unknown[] }[] = [
  {
    name: 'published before subscribing: the stored value, once',
    steps: [['register'], ['reply', 'stored']],
    delivered: ['stored'],
  },
  {
    name: 'changed while hub_get is on its way: the event wins, the older stored value is dropped',
    steps: [['register'], ['emit', 'new'], ['reply', 'old']],
    delivered: ['new'],
  },
  {
    name: 'never published: nothing until the first event',
    steps: [['register'], ['reply', null], ['emit', 'first']],
    delivered: ['first'],
  },
  {
    name: 'stored null is not delivered, an event carrying null is',
    steps: [['register'], ['reply', null], ['emit', null]],
    delivered: [null],
  },
  {
    name: 'later events keep coming after the stored value',
    steps: [['register'], ['reply', 1], ['emit', 2], ['emit', 3]],
    delivered: [1, 2, 3],
  },
  {
    name: 'unsubscribing before the reply drops it',
    steps: [['register'], ['unsubscribe'], ['reply', 'stored']],
    delivered: [],
  },
  {
    name: 'unsubscribing before the registration completes: nothing is delivered',
    steps: [['unsubscribe'], ['register'], ['reply', 'stored'], ['emit', 'late']],
    delivered: [],
  },
];

describe('subscribeTopic', () => {
  it.each(cases)('$name', async ({ steps, delivered }) => {
    fake.autoRegister = false;
    const got: unknown[] = [];
    const unsubscribe = subscribeTopic('t', (v) => got.push(v));
    let registered = false;
    for (const step of steps) {
      await flush();
      // The stored value is asked for only once the listener exists.
      expect(fake.sent('hub_get').length).toBe(registered ? 1 : 0);
      switch (step[0]) {
        case 'register':
          fake.completeRegistrations();
          registered = true;
          break;
        case 'reply':
          fake.sent('hub_get')[0].resolve(step[1]);
          break;
        case 'emit':
          fake.emit('t', step[1]);
          break;
        case 'unsubscribe':
          unsubscribe();
          break;
      }
    }
    await flush();
    expect(got).toEqual(delivered);
    expect(fake.sent('hub_get').map((r) => r.args)).toEqual([{ topic: 't' }]);
    const unsubscribed = steps.some((s) => s[0] === 'unsubscribe');
    expect(fake.unlistened).toBe(unsubscribed ? 1 : 0);
  });

  it('gives two subscriptions to one topic their own request and their own events', async () => {
    fake.replies.set('hub_get', () => 'stored');
    const a: unknown[] = [];
    const b: unknown[] = [];
    subscribeTopic('t', (v) => a.push(v));
    subscribeTopic('t', (v) => b.push(v));
    await flush();
    fake.emit('t', 'next');
    expect(fake.sent('hub_get')).toHaveLength(2);
    expect(a).toEqual(['stored', 'next']);
    expect(b).toEqual(['stored', 'next']);
  });
});

describe('requests and events', () => {
  it('passes the reply through and rejects with the error text unchanged', async () => {
    fake.replies.set('ok', (args) => ({ echo: args }));
    fake.replies.set('bad', () => {
      throw 'Команда отклонена';
    });
    await expect(invoke('ok', { a: 1 })).resolves.toEqual({ echo: { a: 1 } });
    await expect(invoke('ok')).resolves.toEqual({ echo: {} });
    await expect(invoke('bad')).rejects.toBe('Команда отклонена');
  });

  it('hands listeners the event object with their own number', async () => {
    const seen: unknown[] = [];
    const stopA = await listen('popup:show', (e) => seen.push(['a', e]));
    await listen('popup:show', (e) => seen.push(['b', e]));
    fake.emit('popup:show', { x: 1 });
    stopA();
    fake.emit('popup:show', 2);
    const [[, first], [, second], [, third]] = seen as [string, { id: number }][];
    expect(seen.map((s) => (s as [string])[0])).toEqual(['a', 'b', 'b']);
    expect(first).toMatchObject({ event: 'popup:show', payload: { x: 1 } });
    expect(first.id).not.toBe(second.id);
    expect(third).toEqual({ event: 'popup:show', id: second.id, payload: 2 });
  });
});

describe('command wrappers', () => {
  it('launchProgram sends program and args; a refusal is one console error and resolves empty', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.replies.set('launch', (args) => {
      if (args.program === 'missing.exe') throw 'missing.exe: не найден';
      return null;
    });
    await expect(launchProgram('code', '--new-window', 'C:\\x')).resolves.toBeUndefined();
    await expect(launchProgram('missing.exe')).resolves.toBeUndefined();
    expect(fake.sent('launch').map((r) => r.args)).toEqual([
      { program: 'code', args: ['--new-window', 'C:\\x'] },
      { program: 'missing.exe', args: [] },
    ]);
    expect(error).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith('missing.exe: не найден');
    error.mockRestore();
  });

  it('openUri logs a refusal; openStartMenu leaves it to the caller', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.replies.set('open_uri', () => {
      throw 'bad uri';
    });
    fake.replies.set('open_start_menu', () => {
      throw 'no menu';
    });
    await expect(openUri('https://example.org')).resolves.toBeUndefined();
    expect(fake.sent('open_uri')[0].args).toEqual({ uri: 'https://example.org' });
    expect(error).toHaveBeenCalledWith('bad uri');
    await expect(openStartMenu()).rejects.toBe('no menu');
    expect(fake.sent('open_start_menu')[0].args).toEqual({});
    error.mockRestore();
  });
});
