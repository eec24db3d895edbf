// Shared by the benchmark scripts: starts bench_host_servers and opens bridge connections, or
// starts the real program on a stand-in desktop and opens its virtual screen in Chromium.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');

export function serversBinary() {
  const bin = process.env.KELVANE_BENCH_SERVERS ?? path.join(repo, 'build/release/bench/host/bench_host_servers');
  if (!existsSync(bin)) throw new Error(`not built: ${bin} (cmake --preset release && cmake --build build/release --target bench_host_servers)`);
  return bin;
}

/** The servers behind the shell and the dispatcher (bench_program_servers). */
export function programServersBinary() {
  const bin = process.env.KELVANE_BENCH_PROGRAM ?? path.join(repo, 'build/release/bench/host/bench_program_servers');
  if (!existsSync(bin)) throw new Error(`not built: ${bin}`);
  return bin;
}

/**
 * Nothing leaves the machine: every proxy is a closed loopback port (a request for any other
 * address fails at once), loopback is reached directly, updates are asked of loopback.
 */
export function offlineEnv() {
  const proxy = 'http://127.0.0.1:9';
  const direct = '127.0.0.1,localhost,::1';
  return {
    https_proxy: proxy, HTTPS_PROXY: proxy, http_proxy: proxy, ALL_PROXY: proxy, all_proxy: proxy,
    NO_PROXY: direct, no_proxy: direct,
    KELVANE_UPDATE_URL: process.env.KELVANE_UPDATE_URL || 'https://127.0.0.1:9/',
  };
}

/** Starts the servers (bench_host_servers unless told); resolves with {proc, info: {raw, host, views}}. */
export function startServers(bin = serversBinary()) {
  const proc = spawn(bin, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, ...offlineEnv() } });
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: proc.stdout });
    rl.once('line', (line) => resolve({ proc, info: JSON.parse(line) }));
    proc.once('exit', (code) => reject(new Error(`${path.basename(bin)} ended with ${code}`)));
  });
}

export function stopServers(proc) {
  return new Promise((resolve) => {
    proc.once('exit', resolve);
    proc.stdin.end();
  });
}

/** Loads a view's page as a browser would and returns its bridge address. */
export async function bridgeAddress(viewUrl) {
  const html = await (await fetch(viewUrl)).text();
  const m = html.match(/name="kelvane-bridge" content="([^"]*)"/);
  if (!m) throw new Error('no bridge meta in the page');
  const meta = JSON.parse(m[1].replaceAll('&quot;', '"'));
  const u = new URL(viewUrl);
  return `ws://${u.host}/bridge?view=${meta.token}&page=${meta.page}`;
}

export function openSocket(url) {
  const origin = `http://${new URL(url).host}`;
  const ws = new WebSocket(url, { headers: { Origin: origin } });
  return new Promise((resolve, reject) => {
    ws.onopen = () => resolve(ws);
    ws.onerror = (e) => reject(new Error(`cannot connect to ${url}: ${e.message ?? e.type}`));
  });
}

/** The program a benchmark measures: KELVANE_PROGRAM, else the given build's. */
export function programPath(build = 'dev') {
  return process.env.KELVANE_PROGRAM ?? path.join(repo, `build/${build}/app/corvalt`);
}

/** What points the program at the stand-in desktop in root/sim, its data under root/appdata, and a free port. */
export function standInEnv(root) {
  return { KELVANE_SIM_ROOT: path.join(root, 'sim'), APPDATA: path.join(root, 'appdata'), KELVANE_HOST_PORT: '0' };
}

/**
 * Starts the program on a stand-in desktop of its own: a fresh root (named from `prefix`)
 * with `monitors` in sim/monitors.json (else the stand-in's own), `settings` in the data
 * folder's settings.json (if given) and whatever `prepare({ root, sim, data })` writes
 * there too. `program` (default: the given build's) runs with `env` (or `env(root)`) on
 * top of the offline and stand-in environment; its standard error goes to ours unless
 * `stderr` says otherwise. Resolves once the program has written its virtual screen's
 * address, with { proc, root, sim, data, screenUrl, stop(signal) }; stop() ends the program
 * (SIGTERM unless told) and removes the root.
 */
export async function startProgram({
  prefix,
  monitors,
  settings,
  prepare = () => {},
  build = 'dev',
  program = programPath(build),
  env = {},
  stderr = 'inherit',
}) {
  if (!existsSync(program)) throw new Error(`program not built: ${program}`);
  const root = mkdtempSync(path.join(tmpdir(), prefix));
  const sim = path.join(root, 'sim');
  const data = path.join(root, 'appdata', 'Kelvane');
  mkdirSync(sim, { recursive: true });
  mkdirSync(data, { recursive: true });
  if (monitors) writeFileSync(path.join(sim, 'monitors.json'), JSON.stringify({ monitors }));
  if (settings) writeFileSync(path.join(data, 'settings.json'), JSON.stringify(settings));
  prepare({ root, sim, data });
  const proc = spawn(program, [], {
    cwd: root,
    env: { ...process.env, ...offlineEnv(), ...standInEnv(root), ...(typeof env === 'function' ? env(root) : env) },
    stdio: ['ignore', 'ignore', stderr],
  });
  const stop = async (signal = 'SIGTERM') => {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.kill(signal);
      await new Promise((r) => proc.once('exit', r));
    }
    rmSync(root, { recursive: true, force: true });
  };
  const urlFile = path.join(sim, 'screen-url');
  for (let i = 0; i < 600 && !existsSync(urlFile); i++) await new Promise((r) => setTimeout(r, 50));
  try {
    return { proc, root, sim, data, screenUrl: readFileSync(urlFile, 'utf8').trim(), stop };
  } catch (e) {
    await stop();
    throw e;
  }
}

/** Writes a stand-in file whole (through a rename), so the program never reads half of it. */
export function writeSim(sim, name, value) {
  writeFileSync(path.join(sim, `${name}.tmp`), JSON.stringify(value));
  renameSync(path.join(sim, `${name}.tmp`), path.join(sim, name));
}

/** Chromium (through the UI's playwright-core), headless as the benchmarks run it. */
/** The options of the end-to-end tests' Chromium (tests/e2e/program-support.ts). */
export const E2E_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-background-timer-throttling',
  '--disable-renderer-backgrounding',
  '--disable-backgrounding-occluded-windows',
  '--disable-features=WebUIOmniboxPopup,WebUIOmniboxFullPopup,WebUIOmniboxAimPopup',
];

/** Chromium as the end-to-end tests run it. */
export function launchE2EChromium() {
  const { chromium } = createRequire(path.join(repo, 'ui/package.json'))('playwright-core');
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: E2E_ARGS });
}

export function launchChromium(extraArgs = []) {
  const { chromium } = createRequire(path.join(repo, 'ui/package.json'))('playwright-core');
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu', ...extraArgs] });
}

/**
 * The program's virtual screen in a new page of `browser`, once it is ready; `watch(page)`
 * runs before the page loads, to see all of its traffic.
 */
export async function openScreen(browser, screenUrl, viewport, watch = () => {}) {
  const page = await browser.newPage({ viewport });
  watch(page);
  await page.goto(screenUrl);
  await page.locator('body[data-ready="true"]').waitFor({ timeout: 30_000 });
  return page;
}

/**
 * The frame of the view `label` on the screen page, once its window's frame is there and (if
 * `ready`) its page has said it is ready.
 */
export async function viewFrame(page, label, { ready = true } = {}) {
  await page.locator(`.window.view[data-label="${label}"] iframe`).waitFor({ state: 'attached', timeout: 30_000 });
  const deadline = Date.now() + 30_000;
  for (;;) {
    const f = page.frame({ name: label });
    if (f) {
      if (ready) await f.waitForFunction(() => window.__cvReady === true, undefined, { timeout: 30_000 });
      return f;
    }
    if (Date.now() > deadline) throw new Error(`no frame for ${label}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** A process's user + system time, in clock ticks. */
export function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

/**
 * Round trips of each of `kinds` (name -> id -> frame; `raw` goes to the servers' raw echo,
 * the others over a bridge of the view bench-0), answered as `roundTrip(ws, frame)`
 * resolves: `first(bridge, id)` if given, 1000 of each to warm up, then alternating blocks
 * of `block` until there are `total` of each. Prints each kind's p50 (names padded to `pad`)
 * and its ratio to the raw echo's; with `pid`, also that process's CPU per round trip of each.
 */
export async function printEchoRatios({ info, kinds, roundTrip, total, block, pad, pid, first = async () => {} }) {
  const raw = await openSocket(`ws://127.0.0.1:${info.raw}/`);
  const bridge = await openSocket(await bridgeAddress(info.views['bench-0']));
  const socketOf = (k) => (k === 'raw' ? raw : bridge);
  let next = 1;
  await first(bridge, next++);
  const ticks = {};
  const measure = async (ws, make, count, out, kind) => {
    const c0 = out && pid ? cpuTicks(pid) : 0;
    for (let i = 0; i < count; i++) {
      const frame = make(next++);
      const t0 = process.hrtime.bigint();
      await roundTrip(ws, frame);
      if (out) out.push(Number(process.hrtime.bigint() - t0) / 1000);
    }
    if (out && pid) ticks[kind] = (ticks[kind] ?? 0) + cpuTicks(pid) - c0;
  };
  const names = Object.keys(kinds);
  for (const k of names) await measure(socketOf(k), kinds[k], 1000, null);
  const got = Object.fromEntries(names.map((k) => [k, []]));
  while (got.raw.length < total) for (const k of names) await measure(socketOf(k), kinds[k], block, got[k], k);
  const p50 = (s) => s.sort((a, b) => a - b)[Math.floor(s.length / 2)];
  const base = p50(got.raw);
  const hz = pid ? Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) : 1;
  const cpu = (k) => (pid ? `  cpu ${(((ticks[k] / hz) * 1e6) / got[k].length).toFixed(1)} us` : '');
  for (const k of names)
    console.log(`${k.padEnd(pad)} p50 ${p50(got[k]).toFixed(1)} us  ratio ${(p50(got[k]) / base).toFixed(2)}${cpu(k)}`);
  raw.close();
  bridge.close();
}
