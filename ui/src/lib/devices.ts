// How the output-device picker names and groups the devices: physical outputs as cards
// titled by what the user recognises, virtual ones (mixers, streaming drivers) grouped into
// channels of one product.
import type { AudioDevice } from './contract';

export const ICON_AUTO = '\u{F021}';
export const ICON_VIRTUAL = '\u{F1DE}';
export const ICON_SPEAKER = '\u{F028}';

/** "<base> (<detail>)" split in two; a name of another form is all base. */
export function nameParts(name: string): { base: string; detail: string } {
  const open = name.indexOf(' (');
  if (open > 0 && name.endsWith(')')) return { base: name.slice(0, open), detail: name.slice(open + 2, -1) };
  return { base: name, detail: '' };
}

/** The detail made short: "HD Audio" for the long driver name, no "(R)". */
export function tidy(text: string): string {
  return text.replace(/high definition audio device/i, 'HD Audio').replaceAll('(R)', '');
}

const VIRTUAL_WORDS = [
  'virtual',
  'vb-audio',
  'voicemeeter',
  'vaio',
  'sonar',
  'steam streaming',
  'broadcast',
  'nahimic',
  'oculus',
  'droidcam',
  'wave link',
  'elgato',
];

export function isVirtual(name: string): boolean {
  const low = name.toLowerCase();
  return VIRTUAL_WORDS.some((w) => low.includes(w));
}

const GENERIC = new Set([
  'динамики',
  'наушники',
  'динамик',
  'головной телефон',
  'гарнитура',
  'speaker',
  'speakers',
  'headphone',
  'headphones',
  'headset',
  'line',
  'линейный выход',
  'digital output',
  'цифровой выход',
]);

export function formIcon(form: number): string {
  if (form === 3 || form === 5) return '\u{F025}';
  if (form === 9) return '\u{F108}';
  if (form === 4) return '\u{F130}';
  return ICON_SPEAKER;
}

export interface DeviceCard {
  id: string;
  title: string;
  subtitle: string;
  icon: string;
  isDefault: boolean;
}

/** The card of a physical device. */
export function physicalCard(d: AudioDevice): DeviceCard {
  const { base: raw, detail } = nameParts(d.name);
  const base = raw.replace(/^\d+ - /, '');
  const card = { id: d.id, icon: formIcon(d.form), isDefault: d.default };
  // "Speakers (Realtek Audio)": the driver's name says more than the generic word.
  if (GENERIC.has(base.toLowerCase()) && detail) return { ...card, title: detail, subtitle: base };
  const sub = tidy(detail);
  const subtitle = d.form === 9 ? (sub ? `Монитор · ${sub}` : 'Монитор') : sub;
  return { ...card, title: base, subtitle };
}

export interface Channel {
  id: string;
  label: string;
  isDefault: boolean;
}

export interface VirtualGroup {
  title: string;
  subtitle: string;
  channels: Channel[];
}

const collator = new Intl.Collator(undefined, { numeric: true });

/** Virtual devices grouped by their detail, each group's channels named by what differs. */
export function virtualGroups(devices: readonly AudioDevice[]): VirtualGroup[] {
  const byDetail = new Map<string, { d: AudioDevice; base: string; detail: string }[]>();
  for (const d of devices) {
    if (!isVirtual(d.name)) continue;
    const { base, detail } = nameParts(d.name);
    const key = detail || d.name;
    const list = byDetail.get(key) ?? [];
    list.push({ d, base, detail });
    byDetail.set(key, list);
  }
  const groups: VirtualGroup[] = [];
  for (const [key, members] of byDetail) {
    const words = members.map((m) => m.base.split(/\s+/).filter(Boolean));
    let common = 0;
    if (members.length > 1) {
      // Common leading words, as long as every base keeps at least one word of its own.
      while (words.every((w) => w.length > common + 1) && words.every((w) => w[common] === words[0][common])) common++;
    }
    const title = words[0].slice(0, common).join(' ').replace(/ -$/, '');
    const channels = members.map((m, i) => {
      const rest = words[i].slice(common).join(' ').replace(/^- /, '');
      return { id: m.d.id, label: rest || m.base, isDefault: m.d.default };
    });
    channels.sort((a, b) => collator.compare(a.label, b.label));
    const detail = members[0].detail;
    groups.push({ title: title || detail || key, subtitle: tidy(detail), channels });
  }
  groups.sort((a, b) => collator.compare(a.title, b.title));
  return groups;
}

export function physicalCards(devices: readonly AudioDevice[]): DeviceCard[] {
  return devices.filter((d) => !isVirtual(d.name)).map(physicalCard);
}

export interface Choice {
  title: string;
  subtitle: string;
  icon: string;
}

/** What the picker's button shows for the selected id ("" = as Windows chooses). */
export function currentChoice(devices: readonly AudioDevice[], value: string): Choice {
  if (value === '') {
    const def = devices.find((d) => d.default);
    return {
      title: 'Как в Windows',
      subtitle: def ? `сейчас: ${nameParts(def.name).base}` : 'устройство по умолчанию',
      icon: ICON_AUTO,
    };
  }
  const d = devices.find((x) => x.id === value);
  if (!d)
    return {
      title: 'Устройство отключено',
      subtitle: 'пока громкость идёт на устройство по умолчанию',
      icon: ICON_SPEAKER,
    };
  if (!isVirtual(d.name)) {
    const { title, subtitle, icon } = physicalCard(d);
    return { title, subtitle, icon };
  }
  for (const g of virtualGroups(devices)) {
    const ch = g.channels.find((c) => c.id === value);
    if (ch) return { title: `${g.title} · ${ch.label}`, subtitle: g.subtitle, icon: ICON_VIRTUAL };
  }
  return { title: d.name, subtitle: '', icon: ICON_VIRTUAL };
}
