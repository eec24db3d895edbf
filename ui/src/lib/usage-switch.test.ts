// Switching a usage service on and off from the settings window.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { FakeTransport, flush } from '../test/fake-transport';
import { initSettings } from './settings.svelte';
import { setTransport } from './shell/transport';
import { serviceEnabled, setServiceEnabled } from './usage';

const fake = new FakeTransport('settings');

beforeAll(() => {
  setTransport(fake);
  initSettings();
});

beforeEach(() => {
  fake.requests.length = 0;
  fake.replies.set('hub_get', () => null);
  fake.replies.set('settings_set', () => null);
});

describe('setServiceEnabled', () => {
  it.each([
    [
      'on, with its source off: the source goes back to auto',
      { services: { codex: false }, claude: { source: 'off', warn: 60 } },
      'claude',
      true,
      { services: { codex: false, claude: true }, claude: { source: 'auto', warn: 60 } },
    ],
    ['off: only the switch', { claude: { source: 'token' } }, 'claude', false, { services: { claude: false } }],
    ['on without settings of its own', { services: 'broken' }, 'opencode', true, { services: { opencode: true } }],
  ])('%s', async (_name, stored, service, on, patch) => {
    fake.emit('settings', stored);
    await flush();
    await setServiceEnabled(service, on);
    expect(fake.sent('settings_set').map((r) => r.args)).toEqual([{ patch }]);
    // The page sees the change at once.
    expect(serviceEnabled(service)).toBe(on);
  });
});
