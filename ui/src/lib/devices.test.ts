// Naming and grouping of output devices in the picker.
import { describe, expect, it } from 'vitest';
import type { AudioDevice } from './contract';
import { currentChoice, physicalCard, physicalCards, tidy, virtualGroups } from './devices';

let n = 0;
const dev = (name: string, form = 1, isDefault = false): AudioDevice => ({
  id: `id-${n++}-${name}`,
  name,
  form,
  default: isDefault,
});

describe('physical cards', () => {
  it.each([
    ['Динамики (Realtek(R) Audio)', 1, 'Realtek(R) Audio', 'Динамики', '\u{F028}'],
    ['2 - DELL U2720Q (AMD High Definition Audio Device)', 9, 'DELL U2720Q', 'Монитор · AMD HD Audio', '\u{F108}'],
    ['Наушники (USB Audio)', 3, 'USB Audio', 'Наушники', '\u{F025}'],
    ['Speakers', 1, 'Speakers', '', '\u{F028}'],
    ['Studio Monitors (Focusrite(R) USB)', 5, 'Studio Monitors', 'Focusrite USB', '\u{F025}'],
    ['Mic (USB)', 4, 'Mic', 'USB', '\u{F130}'],
  ])('%s', (name, form, title, subtitle, icon) => {
    expect(physicalCard(dev(name, form))).toMatchObject({ title, subtitle, icon });
  });

  it('tidies the first long driver name only and every (R)', () => {
    expect(tidy('High Definition Audio Device, high definition audio device (R)(R)')).toBe(
      'HD Audio, high definition audio device ',
    );
  });
});

describe('virtual groups', () => {
  it('Voicemeeter In 1/In 2 form one group with channels in numeric order', () => {
    const list = [
      dev('Voicemeeter In 10 (VB-Audio Voicemeeter VAIO)'),
      dev('Voicemeeter In 2 (VB-Audio Voicemeeter VAIO)'),
      dev('Voicemeeter In 1 (VB-Audio Voicemeeter VAIO)', 1, true),
      dev('Динамики (Realtek Audio)'),
    ];
    const groups = virtualGroups(list);
    expect(groups).toHaveLength(1);
    expect(groups[0].title).toBe('Voicemeeter In');
    expect(groups[0].subtitle).toBe('VB-Audio Voicemeeter VAIO');
    expect(groups[0].channels.map((c) => c.label)).toEqual(['1', '2', '10']);
    expect(groups[0].channels[0].isDefault).toBe(true);
    expect(physicalCards(list).map((c) => c.title)).toEqual(['Realtek Audio']);
  });

  it('a lone virtual device is titled by its detail, its channel by its whole base', () => {
    expect(virtualGroups([dev('CABLE Input (VB-Audio Virtual Cable)')])).toEqual([
      {
        title: 'VB-Audio Virtual Cable',
        subtitle: 'VB-Audio Virtual Cable',
        channels: [expect.objectContaining({ label: 'CABLE Input' })],
      },
    ]);
  });

  it('common words stop before a " -" and leave "- " off the channels; groups sort by title', () => {
    const groups = virtualGroups([
      dev('Wave Link - Stream (Elgato Wave Link)'),
      dev('Wave Link - Monitor (Elgato Wave Link)'),
      dev('Steam Streaming Speakers'),
    ]);
    expect(groups.map((g) => g.title)).toEqual(['Steam Streaming Speakers', 'Wave Link']);
    expect(groups[1].channels.map((c) => c.label)).toEqual(['Monitor', 'Stream']);
  });
});

describe('the current choice', () => {
  const list = [
    dev('Динамики (Realtek Audio)', 1, true),
    dev('Voicemeeter In 1 (VB-Audio Voicemeeter VAIO)'),
    dev('Voicemeeter In 2 (VB-Audio Voicemeeter VAIO)'),
  ];
  it.each([
    ['as Windows, with a default', list, '', 'Как в Windows', 'сейчас: Динамики', '\u{F021}'],
    ['as Windows, no default', [], '', 'Как в Windows', 'устройство по умолчанию', '\u{F021}'],
    ['a physical device', list, list[0].id, 'Realtek Audio', 'Динамики', '\u{F028}'],
    ['a virtual channel', list, list[2].id, 'Voicemeeter In · 2', 'VB-Audio Voicemeeter VAIO', '\u{F1DE}'],
    [
      'an unlisted id',
      list,
      'gone',
      'Устройство отключено',
      'пока громкость идёт на устройство по умолчанию',
      '\u{F028}',
    ],
  ])('%s', (_, devices, value, title, subtitle, icon) => {
    expect(currentChoice(devices, value)).toEqual({ title, subtitle, icon });
  });
});
