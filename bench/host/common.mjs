// Shared by the host benchmark scripts: starts bench_host_servers and opens bridge connections.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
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
