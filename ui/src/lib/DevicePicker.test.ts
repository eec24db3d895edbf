// The picker as the settings page uses it: with "Как в Windows", an unlisted device, and
// the choice handed back.
import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import type { AudioDevice } from './contract';
import DevicePicker from './DevicePicker.svelte';

const devices: AudioDevice[] = [
  { id: 'spk', name: 'Динамики (Realtek(R) Audio)', form: 1, default: true },
  { id: 'mon', name: '2 - DELL U2720Q (AMD High Definition Audio Device)', form: 9, default: false },
  { id: 'vm1', name: 'Voicemeeter In 1 (VB-Audio Voicemeeter VAIO)', form: 1, default: false },
  { id: 'vm2', name: 'Voicemeeter In 2 (VB-Audio Voicemeeter VAIO)', form: 1, default: false },
];

describe('DevicePicker', () => {
  it('offers "Как в Windows", shows the choice and closes on a pick', async () => {
    const onpick = vi.fn();
    const r = render(DevicePicker, { devices, value: '', onpick });
    const current = () => r.container.querySelector('.current .title')?.textContent;
    expect(current()).toBe('Как в Windows');
    expect(r.container.querySelector('.current .sub')?.textContent).toBe('сейчас: Динамики');
    await fireEvent.click(r.container.querySelector('.current')!);
    expect(r.container.querySelector('.card.wide.selected')).not.toBeNull();
    expect([...r.container.querySelectorAll('.grid .card .title')].map((e) => e.textContent)).toEqual([
      'Realtek(R) Audio',
      'DELL U2720Q',
    ]);
    expect(r.container.querySelector('.card[data-id="spk"] .tag')?.textContent).toBe('Windows');
    await fireEvent.click(r.container.querySelector('.channel[data-id="vm2"]')!);
    expect(onpick).toHaveBeenCalledWith('vm2');
    expect(r.container.querySelector('.list')).toBeNull();
    await r.rerender({ devices, value: 'vm2', onpick });
    expect(current()).toBe('Voicemeeter In · 2');
  });

  it('an unlisted device says so; without auto there is no "Как в Windows" card', async () => {
    const r = render(DevicePicker, { devices, value: 'gone', auto: false, onpick: () => {} });
    expect(r.container.querySelector('.current .title')?.textContent).toBe('Устройство отключено');
    await fireEvent.click(r.container.querySelector('.current')!);
    expect(r.container.querySelector('.card.wide')).toBeNull();
    expect(r.container.querySelector('.channel[data-id="vm1"]')?.getAttribute('title')).toBeNull();
  });
});
