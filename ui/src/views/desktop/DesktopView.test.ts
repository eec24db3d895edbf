import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { setTransport } from '../../lib/shell/transport';
import { initSettings } from '../../lib/settings.svelte';
import { FakeTransport, flush } from '../../test/fake-transport';
import DesktopView from './DesktopView.svelte';

// The settings store is one per page: the whole file shares one transport.
const fake = new FakeTransport('desktop-0');
const KEY = '0,0';
const surface = { key: KEY, monitor: [0, 0, 1920, 1080], work: [0, 0, 1920, 1040], scale: 1 };

function publishSettings(value: Record<string, unknown>): void {
  fake.emit('settings', value);
}

beforeAll(async () => {
  setTransport(fake);
  fake.replies.set('hub_get', () => null);
  initSettings();
  await flush();
});

beforeEach(() => {
  fake.requests.length = 0;
  for (const cmd of [
    'desk_surface',
    'settings_widgets',
    'set_hit_regions',
    'set_hit_lock',
    'desk_covered',
    'desk_layout',
  ])
    fake.replies.delete(cmd);
  fake.replies.set('desk_surface', () => surface);
  fake.replies.set('settings_widgets', () => null);
  fake.replies.set('set_hit_regions', () => null);
  fake.replies.set('set_hit_lock', () => null);
  fake.replies.set('desk_covered', () => false);
  localStorage.clear();
  publishSettings({});
});

afterEach(() => document.documentElement.classList.remove('covered'));

async function show(props: { label?: string; float?: boolean } = {}) {
  const view = render(DesktopView, { label: props.label ?? 'desktop-0', float: props.float ?? false });
  await flush();
  return view;
}

const widgetsSent = () => fake.sent('settings_widgets').map((r) => r.args);

describe('widget list of a monitor without an entry', () => {
  it.each([
    [
      'no legacy item: the clock and the calendar',
      null,
      [
        { id: 'clock', x: 48, y: 48 },
        { id: 'calendar', x: 48, y: 168 },
      ],
    ],
    [
      'the legacy list of an older version',
      JSON.stringify([{ id: 'system', x: 300, y: 40 }]),
      [{ id: 'system', x: 300, y: 40 }],
    ],
    [
      'unreadable legacy text counts as absent',
      '{not json',
      [
        { id: 'clock', x: 48, y: 48 },
        { id: 'calendar', x: 48, y: 168 },
      ],
    ],
  ])('%s', async (_n, legacy, want) => {
    if (legacy !== null) localStorage.setItem('layout:desktop-0', legacy);
    await show();
    expect(widgetsSent()).toEqual([{ mon: KEY, list: want }]);
  });

  it('a float window never writes the list', async () => {
    await show({ label: 'float-0', float: true });
    publishSettings({ widget_look: 'solid' });
    await flush();
    expect(widgetsSent()).toEqual([]);
  });

  it('without a monitor key nothing is written and nothing shown', async () => {
    fake.replies.set('desk_surface', () => null);
    const { container } = await show();
    publishSettings({ widgets: { [KEY]: [{ id: 'clock', x: 48, y: 48 }] } });
    await flush();
    expect(widgetsSent()).toEqual([]);
    expect(container.querySelectorAll('.widget')).toHaveLength(0);
  });
});

describe('frames', () => {
  async function withClockAt(x: number) {
    const view = await show();
    publishSettings({ widgets: { [KEY]: [{ id: 'clock', x, y: 48 }] }, widget_look: 'clear' });
    await flush();
    // The first, empty settings value made the view seed the list; only what follows counts.
    fake.requests.length = 0;
    return view.container.querySelector('.widget') as HTMLElement;
  }

  it('draw the list from the settings at its places with the look', async () => {
    const frame = await withClockAt(48);
    expect(frame.style.left).toBe('48px');
    expect(frame.style.top).toBe('48px');
    expect(frame.classList.contains('clear')).toBe(true);
    expect(frame.querySelector('.clock')).not.toBeNull();
    expect(widgetsSent()).toEqual([]);
  });

  it.each([
    [48, 13, 64],
    [48, 11, 56],
    [48, 3, 48],
    [48, -13, 32],
    [50, 0, 48],
    [48, 4, 56],
  ])('at x=%i dragged %i px ends at %i and saves on release', async (x, dx, want) => {
    const frame = await withClockAt(x);
    await fireEvent.pointerDown(frame, { button: 0, clientX: 100, clientY: 100, pointerId: 1 });
    expect(fake.sent('set_hit_lock').map((r) => r.args)).toEqual([{ locked: true }]);
    await fireEvent.pointerMove(frame, { clientX: 100 + dx, clientY: 100, pointerId: 1 });
    expect(frame.style.left).toBe(`${want}px`);
    await fireEvent.pointerUp(frame, { pointerId: 1 });
    await flush();
    expect(fake.sent('set_hit_lock').map((r) => r.args)).toEqual([{ locked: true }, { locked: false }]);
    expect(widgetsSent()).toEqual([{ mon: KEY, list: [{ id: 'clock', x: want, y: 48 }] }]);
  });

  it('a right-button press does not drag', async () => {
    const frame = await withClockAt(48);
    await fireEvent.pointerDown(frame, { button: 2, clientX: 100, clientY: 100, pointerId: 1 });
    await fireEvent.pointerMove(frame, { clientX: 140, clientY: 100, pointerId: 1 });
    await fireEvent.pointerUp(frame, { pointerId: 1 });
    expect(frame.style.left).toBe('48px');
    expect(fake.sent('set_hit_lock')).toHaveLength(0);
    expect(widgetsSent()).toEqual([]);
  });

  it('a widget set to stay on top shows in the float window only', async () => {
    const settings = {
      widgets: {
        [KEY]: [
          { id: 'clock', x: 48, y: 48 },
          { id: 'calendar', x: 48, y: 168 },
        ],
      },
      widget_opts: { calendar: { top: true } },
    };
    const desk = await show();
    publishSettings(settings);
    await flush();
    expect(
      [...desk.container.querySelectorAll('.widget')].map((w) => w.firstElementChild?.className.split(' ')[0]),
    ).toEqual(['clock']);
    desk.unmount();
    const float = await show({ label: 'float-0', float: true });
    publishSettings({ ...settings });
    await flush();
    expect(
      [...float.container.querySelectorAll('.widget')].map((w) => w.firstElementChild?.className.split(' ')[0]),
    ).toEqual(['cal']);
  });

  it('click regions are sent for every frame after it is drawn', async () => {
    await withClockAt(48);
    publishSettings({
      widgets: {
        [KEY]: [
          { id: 'clock', x: 48, y: 48 },
          { id: 'system', x: 400, y: 48 },
        ],
      },
    });
    await flush();
    const last = fake.sent('set_hit_regions').at(-1)!;
    expect((last.args.regions as unknown[]).length).toBe(2);
  });

  it("the grid's cells are click regions beside the widgets, in physical pixels", async () => {
    fake.replies.set('desk_layout', () => ({ monitors: { [KEY]: { cells: { '/d/a': [1, 2] }, folders: [] } } }));
    await withClockAt(48);
    const dpr = window.devicePixelRatio;
    window.devicePixelRatio = 1.5;
    try {
      fake.emit('desktop-items', {
        items: [{ id: '/d/a', name: 'a.txt', x: 90, y: 202, mon: KEY }],
        spacing: [76, 100],
      });
      await flush();
      const regions = fake.sent('set_hit_regions').at(-1)!.args.regions as number[][];
      expect(regions).toHaveLength(2);
      // Cell (1, 2) with the default offsets 14 and 2: (90, 202) and 76 by 100 CSS pixels.
      expect(regions[1]).toEqual([135, 303, 114, 150]);
    } finally {
      window.devicePixelRatio = dpr;
    }
  });
});

describe('covered desktop', () => {
  it('applies the answer of desk_covered and each event to the root element', async () => {
    fake.replies.set('desk_covered', () => true);
    await show();
    expect(document.documentElement.classList.contains('covered')).toBe(true);
    fake.emit('desk:covered', false);
    expect(document.documentElement.classList.contains('covered')).toBe(false);
  });

  it('float windows do not ask', async () => {
    await show({ label: 'float-0', float: true });
    expect(fake.sent('desk_covered')).toHaveLength(0);
  });
});
