// The real program under a stream of hostile bridge frames: random and malformed requests to
// every command that changes nothing outside the program, from four views at once. Once the
// connections have closed, the program holds no more descriptors than before.
import { readdirSync, readlinkSync } from 'node:fs';
import { chromium, type Browser, type BrowserContext } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { builtCommands } from '../../ui/src/lib/contract';
import { BridgeClient, CHROMIUM, Program } from './program-support';

// Commands that start programs, open or delete the user's files, change the machine or end
// the program: what they do is not what this run is about.
const UNSAFE =
  /^(power|launch|open_uri|open_start_menu|home_run|desk_open|desk_delete|desk_rename|desk_empty_bin|desk_drop|desk_reveal|desk_properties|desk_shell_menu|desk_edit_name|desk_pick_face|claude_set_token|spotify_.*|settings_folder|settings_reload|run_script|custom_.*|setup_.*|plugin:.*)$/;
const NAMES: string[] = builtCommands.filter((n) => !UNSAFE.test(n));
const LABELS = ['bar-0', 'desktop-0', 'desktop-1', 'popup'];
const FRAMES_PER_VIEW = 600;
const BATCH = 50;

let program: Program | undefined;
let browser: Browser | undefined;
let context: BrowserContext | undefined;

beforeAll(async () => {
  program = await Program.start();
  browser = await chromium.launch(CHROMIUM);
});

afterAll(async () => {
  await browser?.close();
  await program?.stop();
});

// The program's descriptors by what they lead to; sockets apart, since the browser's own
// connections come and go.
function descriptors(pid: number): { sockets: number; others: string[] } {
  let sockets = 0;
  const others: string[] = [];
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let link: string;
    try {
      link = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue; // closed meanwhile
    }
    if (link.startsWith('socket:')) sockets++;
    else others.push(link);
  }
  return { sockets, others };
}

// A seeded generator: every run sends the same frames.
function generator(seed: number) {
  const rand = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32;
  const pick = <T>(list: readonly T[]): T => list[Math.floor(rand() * list.length)];
  const EXTREMES = [0, -1, 1, 2147483647, -2147483648, 4294967295, 1e308, 1.5, 9007199254740993];
  const value = (depth: number): unknown => {
    switch (Math.floor(rand() * (depth > 3 ? 5 : 8))) {
      case 0:
        return pick(EXTREMES);
      case 1:
        return 'x'.repeat(Math.floor(rand() * 2048));
      case 2:
        return pick(['', '\u0000', '\uFFFF', 'ё'.repeat(50), '../../../../etc/passwd', '\\\\?\\C:\\', '%00']);
      case 3:
        return pick([true, false, null]);
      case 4:
        return Math.floor(rand() * 1e6) - 5e5;
      case 5:
        return Array.from({ length: Math.floor(rand() * 20) }, () => value(depth + 1));
      case 6: {
        const o: Record<string, unknown> = {};
        for (let i = Math.floor(rand() * 8); i > 0; i--)
          o[pick(['path', 'size', 'id', 'topic', 'x', 'y', 'rects', 'value', 'key', 'label', `k${i}`])] = value(
            depth + 1,
          );
        return o;
      }
      default:
        return '['.repeat(Math.floor(rand() * 1000));
    }
  };
  let id = 1_000_000;
  return (): string | number[] => {
    const cmd = pick(NAMES);
    id++;
    switch (Math.floor(rand() * 5)) {
      case 0:
        return `{"id":${id},"cmd":"${cmd}","args":${'['.repeat(1 + Math.floor(rand() * 3000))}`;
      case 1:
        return JSON.stringify({ id, cmd, args: value(0) }).slice(0, Math.floor(rand() * 200) + 1);
      case 2: {
        // A bytes frame: the head's length (now and then a wrong one), the head, random bytes.
        const head = [...new TextEncoder().encode(JSON.stringify({ id, cmd }))];
        const n = rand() < 0.2 ? Math.floor(rand() * 2 ** 32) : head.length;
        const body = Array.from({ length: Math.floor(rand() * 1024) }, () => Math.floor(rand() * 256));
        return [n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, n >>> 24, ...head, ...body];
      }
      default:
        return JSON.stringify({ id, cmd, args: value(0) });
    }
  };
}

// What `now` holds beyond `then`, one entry per descriptor.
function beyond(now: string[], then: string[]): string[] {
  const left = [...then];
  return now.filter((l) => {
    const i = left.indexOf(l);
    if (i < 0) return true;
    left.splice(i, 1);
    return false;
  });
}

const plain = (cmds: string[], first: number) => cmds.map((cmd, n) => JSON.stringify({ id: first + n, cmd, args: {} }));

it('a hostile stream leaves no descriptor open once its connections have closed', async () => {
  expect(NAMES).toContain('procs_watch');
  context = await browser!.newContext();
  const client = await BridgeClient.open(context, program!);
  const paths = await client.viewPaths(program!);
  for (const label of LABELS) await client.connect(label, paths[label]);
  // What a command opens once for good (the layout file the next save writes over) is open
  // before the count is taken; the process list's reader is left at rest.
  expect(
    await client.sendRaw(
      'bar-0',
      plain(
        NAMES.filter((n) => n !== 'procs_watch'),
        800_000,
      ),
    ),
  ).toBe(true);
  const before = descriptors(program!.pid);
  await Promise.all(
    LABELS.map(async (label, i) => {
      // Every command once as a plain request, then the random frames.
      const frames = plain(NAMES, 900_000);
      const next = generator(0x2545f491 + i);
      for (let n = 0; n < FRAMES_PER_VIEW; n++) frames.push(next());
      for (let at = 0; at < frames.length; at += BATCH) {
        if (!(await client.sendRaw(label, frames.slice(at, at + BATCH)))) {
          // The host may end a connection over a frame; the next page load goes on.
          await client.connect(label, paths[label]);
        }
      }
    }),
  );
  await context.close();
  context = undefined;
  // What a command opened is closed once its work is over; the process list's reader rests a
  // few seconds after the last request that woke it.
  await expect.poll(() => beyond(descriptors(program!.pid).others, before.others), { timeout: 60_000 }).toEqual([]);
  await expect.poll(() => descriptors(program!.pid).sockets, { timeout: 60_000 }).toBeLessThanOrEqual(before.sockets);
  expect(program!.ended()).toBe(false);
}, 180_000);
