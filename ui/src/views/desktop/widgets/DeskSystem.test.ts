// The desktop system widget against a fake sys-stats topic: a covered desktop draws nothing new.
import { beforeEach, expect, it } from 'vitest';
import { render } from '@testing-library/svelte';
import { mediaFixture, settle } from '../../../test/media-fixture';
import { setDesktopCovered } from '../covered.svelte';
import DeskSystem from './DeskSystem.svelte';
import { chartPath } from './format';

const { fake } = mediaFixture('desktop-0', ['sys_history']);

beforeEach(() => setDesktopCovered(false));

const stats = (cpu: number) => ({ cpu, mem_used: 1, mem_total: 2, down: 0, up: 0 });

it('a covered desktop gathers the samples without drawing them; uncovered it draws them all', async () => {
  fake.emit('settings', { widget_opts: { system: { style: 'graphs' } } });
  const r = render(DeskSystem);
  await settle();
  const big = () => r.container.querySelector('.big')!.textContent;
  const chart = () => r.container.querySelector('path.cpu')!.getAttribute('d');
  fake.emit('sys-stats', stats(10));
  await settle();
  expect(big()).toBe('10%');
  const drawn = chart();
  setDesktopCovered(true);
  for (const cpu of [20, 30, 40]) fake.emit('sys-stats', stats(cpu));
  await settle();
  expect(big()).toBe('10%');
  expect(chart()).toBe(drawn);
  setDesktopCovered(false);
  await settle();
  expect(big()).toBe('40%');
  expect(chart()).toBe(chartPath([10, 20, 30, 40], 44, 100));
});
