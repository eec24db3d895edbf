import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from './shell/transport';
import { FakeTransport, flush } from '../test/fake-transport';
import { invoke, launchProgram, listen, openStartMenu, openUri, subscribeTopic, tryInvoke } from './ipc';

let fake: FakeTransport;

beforeEach(() => {
  fake = new FakeTransport();
  setTransport(fake);
});

afterEach(() => setTransport(null));

// Each case is a script run against one subscription to "bar-css"; the listener registration and
// the hub_get reply are held until the script releases them.
type Step = ['register'] | ['reply', unknown] | ['emit', unknown] | ['unsubscribe'];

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
    const unsubscribe = subscribeTopic('bar-css', (v) => got.push(v));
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
          fake.emit('bar-css', step[1]);
          break;
        case 'unsubscribe':
          unsubscribe();
          break;
      }
    }
    await flush();
    expect(got).toEqual(delivered);
    expect(fake.sent('hub_get').map((r) => r.args)).toEqual([{ topic: 'bar-css' }]);
    const unsubscribed = steps.some((s) => s[0] === 'unsubscribe');
    expect(fake.unlistened).toBe(unsubscribed ? 1 : 0);
  });

  it('gives two subscriptions to one topic their own request and their own events', async () => {
    fake.replies.set('hub_get', () => 'stored');
    const a: unknown[] = [];
    const b: unknown[] = [];
    subscribeTopic('bar-css', (v) => a.push(v));
    subscribeTopic('bar-css', (v) => b.push(v));
    await flush();
    fake.emit('bar-css', 'next');
    expect(fake.sent('hub_get')).toHaveLength(2);
    expect(a).toEqual(['stored', 'next']);
    expect(b).toEqual(['stored', 'next']);
  });
});

describe('requests and events', () => {
  it('passes the reply through and rejects with the error text unchanged', async () => {
    fake.replies.set('claude_running', (args) => ({ echo: args }));
    fake.replies.set('settings_get', (args) => ({ echo: args }));
    fake.replies.set('power', () => {
      throw 'Команда отклонена';
    });
    await expect(invoke('claude_running', { exes: ['a.exe'] })).resolves.toEqual({ echo: { exes: ['a.exe'] } });
    await expect(invoke('settings_get')).resolves.toEqual({ echo: {} });
    await expect(invoke('power', { action: 'lock' })).rejects.toBe('Команда отклонена');
  });

  it.each([
    { name: 'a reply', answer: () => 'ok', outcome: { ok: true, value: 'ok' } },
    {
      name: 'the program lacks the command',
      answer: () => {
        throw 'Command volume_step not found';
      },
      outcome: { ok: false, error: 'Command volume_step not found', notBuilt: true },
    },
    {
      name: "another command's name in the refusal",
      answer: () => {
        throw 'Command other not found';
      },
      outcome: { ok: false, error: 'Command other not found', notBuilt: false },
    },
    {
      name: 'a refusal of its own',
      answer: () => {
        throw new Error('step out of range');
      },
      outcome: { ok: false, error: 'step out of range', notBuilt: false },
    },
  ])('tryInvoke never rejects: $name', async ({ answer, outcome }) => {
    fake.replies.set('volume_step', answer);
    await expect(tryInvoke('volume_step', { step: 2 })).resolves.toEqual(outcome);
  });

  it('hands listeners the event object with their own number', async () => {
    const seen: unknown[] = [];
    const stopA = await listen('desk:drag', (e) => seen.push(['a', e]));
    await listen('desk:drag', (e) => seen.push(['b', e]));
    fake.emit('desk:drag', { x: 1 });
    stopA();
    fake.emit('desk:drag', 2);
    const [[, first], [, second], [, third]] = seen as [string, { id: number }][];
    expect(seen.map((s) => (s as [string])[0])).toEqual(['a', 'b', 'b']);
    expect(first).toMatchObject({ event: 'desk:drag', payload: { x: 1 } });
    expect(first.id).not.toBe(second.id);
    expect(third).toEqual({ event: 'desk:drag', id: second.id, payload: 2 });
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
