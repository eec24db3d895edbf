import { describe, expect, it } from 'vitest';
import type { EarlyBridge, SocketLike } from './browser';
import { afterEarlyReply } from './early';

function bridge(
  readyState: number,
  frames: unknown[],
  requests = ['{"id":1,"cmd":"hub_get","args":{"topic":"settings"}}'],
) {
  return { socket: { readyState } as SocketLike, frames, requests, sent: true } satisfies EarlyBridge as EarlyBridge;
}

// A timer the test fires by hand.
function manualTimer() {
  const t = { fire: () => {}, ms: 0 };
  return Object.assign(t, {
    set: (done: () => void, ms: number) => {
      t.fire = done;
      t.ms = ms;
    },
  });
}

async function settled(p: Promise<void>): Promise<boolean> {
  let done = false;
  void p.then(() => (done = true));
  await new Promise((r) => setTimeout(r, 0));
  return done;
}

describe('waiting for the early reply', () => {
  it.each([
    ['there is no early bridge', undefined],
    ['the reply is in already', bridge(1, ['{"event":"settings","payload":{}}', '{"id":1,"ok":{}}'])],
    ['an error reply is in', bridge(1, ['{"id":1,"err":"no"}'])],
    ['the socket is closing', bridge(2, [])],
    ['the socket is closed', bridge(3, [])],
    ['nothing was asked', bridge(1, [], [])],
  ])('resolves at once when %s', async (_name, b) => {
    const timer = manualTimer();
    expect(await settled(afterEarlyReply(b, 1000, timer.set))).toBe(true);
  });

  it('waits through events and other replies until the reply to each early request is in', async () => {
    const b = bridge(0, [], ['{"id":1,"cmd":"a","args":{}}', '{"id":2,"cmd":"b","args":{}}']);
    const timer = manualTimer();
    const p = afterEarlyReply(b, 1000, timer.set);
    for (const frame of [
      '{"event":"settings","payload":{"id":1}}',
      new ArrayBuffer(8),
      '{"id":7,"ok":1}',
      'not json',
      '{"id":2,"ok":1}',
    ]) {
      b.frames.push(frame);
      b.wake!();
      expect(await settled(p)).toBe(false);
    }
    b.frames.push('{"id":1,"ok":null}');
    b.wake!();
    expect(await settled(p)).toBe(true);
    expect(b.wake).toBeUndefined();
  });

  it('stops waiting when the socket closes meanwhile', async () => {
    const b = bridge(0, []);
    const p = afterEarlyReply(b, 1000, manualTimer().set);
    (b.socket as { readyState: number }).readyState = 3;
    b.wake!();
    expect(await settled(p)).toBe(true);
  });

  it('gives up after the time limit', async () => {
    const b = bridge(1, []);
    const timer = manualTimer();
    const p = afterEarlyReply(b, 1000, timer.set);
    expect(timer.ms).toBe(1000);
    expect(await settled(p)).toBe(false);
    timer.fire();
    expect(await settled(p)).toBe(true);
  });
});
