import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { setTransport } from '../../lib/shell/transport';
import { initSettings } from '../../lib/settings.svelte';
import { FakeTransport, flush } from '../../test/fake-transport';
import SettingsView from './SettingsView.svelte';

globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
} as unknown as typeof ResizeObserver;

let fake: FakeTransport;

beforeAll(() => {
  fake = new FakeTransport('settings');
  fake.replies.set('hub_get', () => null);
  fake.replies.set('settings_monitors', () => [
    { key: '0,0', name: 'Основной монитор', width: 1920, height: 1080, primary: true },
  ]);
  fake.replies.set('desk_layout', () => null);
  fake.replies.set('file_icon', () => new ArrayBuffer(1));
  setTransport(fake);
  initSettings();
});

afterEach(() => cleanup());

// Mounting the whole view is slow on a busy machine; the default time is meant for small units.
describe('the settings view', { timeout: 30_000 }, () => {
  it('draws the frame at once, shows "Загрузка…" until the settings arrive, and shows its window', async () => {
    const show = vi.spyOn(fake.window, 'show');
    render(SettingsView);
    expect(screen.getByText('Загрузка…')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: /Главное|Общие|Бар/ })).toHaveLength(3);
    await flush();
    expect(show).toHaveBeenCalledTimes(1);
    fake.emit('settings', { accent: 'nope', services: { claude: false } });
    await flush();
    expect(screen.queryByText('Загрузка…')).toBeNull();
    const claude = document.querySelector('.nav-row[data-page="claude"]')!;
    expect(claude.classList.contains('off')).toBe(true);
    expect(claude.textContent).toContain('выкл');
    // An accent that is not in the table marks no pill.
    await fireEvent.click(document.querySelector('.nav-row[data-page="general"]')!);
    expect(document.querySelectorAll('[data-accent][aria-pressed="true"]')).toHaveLength(0);
  });

  it.each([
    ['a text field', '<input data-t>', false],
    ['a text area', '<textarea data-t></textarea>', false],
    ['a button', '<button data-t>x</button>', true],
  ])('Escape in %s: closes %s', async (_n, html, closes) => {
    const close = vi.spyOn(fake.window, 'close').mockClear();
    render(SettingsView);
    const holder = document.createElement('div');
    holder.innerHTML = html;
    document.body.append(holder);
    const el = holder.querySelector<HTMLElement>('[data-t]')!;
    el.focus();
    await fireEvent.keyDown(el, { key: 'Escape' });
    expect(close).toHaveBeenCalledTimes(closes ? 1 : 0);
    holder.remove();
  });

  it('folder previews take the first desktop-items value only, and no icons for shell items', async () => {
    fake.emit('settings', {});
    render(SettingsView);
    await flush();
    const before = fake.sent('file_icon').length;
    fake.emit('desktop-items', { items: [{ id: '::{645FF040-5081-101B-9F08-00AA002F954E}' }] });
    fake.emit('desktop-items', { items: [{ id: '/home/u/Desktop/a.txt' }] });
    await flush();
    expect(fake.sent('file_icon').length).toBe(before);
  });

  it('counts the styled folders of every monitor of the layout', async () => {
    fake.emit('settings', {});
    render(SettingsView);
    await fireEvent.click(document.querySelector('.nav-row[data-page="icons"]')!);
    fake.emit('desk-layout', {
      monitors: { '0,0': { folders: [{ style: { tint: 'rose' } }] }, '1,0': { folders: [{ style: {} }, {}] } },
    });
    await flush();
    expect(document.querySelector('[data-styled-count]')!.textContent!.trim()).toBe(
      '2 — выглядят не так, как остальные.',
    );
    expect(screen.getByRole('button', { name: 'Сбросить к общему' }).hasAttribute('disabled')).toBe(false);
  });
});
