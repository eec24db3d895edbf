#!/usr/bin/env node
// The stand-in desktop of scripts/run, as a Windows looks a little while after its first use.
// Everything here is the stand-in's own (the files other programs would leave, and those
// programs at work); nothing of it is Kelvane's, nothing leaves the stand-in root, nothing
// talks to the network.
//
//   node scripts/standin-desktop.mjs seed <root>
//       Once per root (the stamp "seeded"): a file in the Recycle Bin, the hosts file with one
//       block, its firewall rule, the battery tool's files, a Codex session and an OpenCode
//       database in the user's profile. Every time: the ruru scripts folder's block and
//       peripherals scripts (run by the stand-in's PowerShell, which is /bin/sh).
//   node scripts/standin-desktop.mjs play <root> <program pid>
//       Until that process ends: a few programs (real processes) that resolve names, which
//       the DNS client's log records while it is on, and connect (the stand-in's TCP table
//       fixture); the batteries drain, Codex and OpenCode keep working.
//   node scripts/standin-desktop.mjs net-block -Action ... | peripherals
//       The two scripts' bodies.
//
// The root's layout is the stand-in's (src/platform/stand-in): Users/user is the profile,
// Windows the system folder, Trash the Recycle Bin, eventlog/<channel> the event log,
// tcp-table the connection table, registry.json the registry.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const self = fileURLToPath(import.meta.url);
const DNS_CHANNEL = 'Microsoft-Windows-DNS-Client/Operational';
const FIREWALL_KEY = 'SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\FirewallRules';
const LOCAL_ADDRESS = '192.168.1.23';
const MIN = 60_000;

const layout = (root) => {
  const profile = path.join(root, 'Users', 'user');
  const local = path.join(profile, 'AppData', 'Local');
  return {
    root,
    profile,
    local,
    desktop: path.join(profile, 'Desktop'),
    scripts: path.join(profile, '.config', 'ruru', 'scripts'),
    battery: path.join(local, 'ruru-hid'),
    codex: path.join(profile, '.codex', 'sessions'),
    opencode: path.join(profile, '.local', 'share', 'opencode', 'opencode.db'),
    system: path.join(root, 'Windows'),
    hosts: path.join(root, 'Windows', 'System32', 'drivers', 'etc', 'hosts'),
    trash: path.join(root, 'Trash'),
    channel: path.join(root, 'eventlog', DNS_CHANNEL.replaceAll('%', '%25').replaceAll('/', '%2F')),
    tcp: path.join(root, 'tcp-table'),
    registry: path.join(root, 'registry.json'),
  };
};

// Written whole or not at all, as the stand-in reads these files while they change.
function writeAtomic(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const tmp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, text);
  fs.renameSync(tmp, file);
}

const iso = (ms) => new Date(ms).toISOString();
const pick = (list) => list[Math.floor(Math.random() * list.length)];
const between = (lo, hi) => lo + Math.floor(Math.random() * (hi - lo + 1));

// ---- the programs ----

// Each resolves its names and connects to what they resolve to (documentation addresses:
// nothing is ever sent to them). svchost is the system's own, which the log may not block.
const PROGRAMS = [
  {
    exe: ['Program Files', 'Mozilla Firefox', 'firefox.exe'],
    names: [
      ['www.wikipedia.org', ['198.51.100.10', '2001:db8:10::10']],
      ['news.example.com', ['203.0.113.21']],
      ['cdn.example.net', ['203.0.113.40', '203.0.113.41']],
      ['mail.example.org', ['198.51.100.25']],
      ['fonts.example.com', ['203.0.113.77']],
    ],
  },
  {
    exe: ['Users', 'user', 'AppData', 'Roaming', 'Telegram Desktop', 'Telegram.exe'],
    names: [
      ['api.telegram.example', ['198.51.100.70']],
      ['cdn.telegram.example', ['198.51.100.71']],
    ],
    lasting: true,
  },
  {
    exe: ['Users', 'user', 'AppData', 'Roaming', 'Spotify', 'Spotify.exe'],
    names: [
      ['audio.spotify.example', ['203.0.113.90']],
      ['spclient.spotify.example', ['203.0.113.91']],
    ],
    lan: ['192.168.1.40', 8009],
  },
  {
    exe: ['Users', 'user', 'AppData', 'Local', 'Programs', 'Microsoft VS Code', 'Code.exe'],
    names: [
      ['marketplace.example.com', ['198.51.100.120']],
      ['update.code.example', ['198.51.100.121']],
    ],
  },
  {
    exe: ['Windows', 'System32', 'svchost.exe'],
    names: [
      ['time.example.org', ['192.0.2.123']],
      ['update.example.com', ['192.0.2.80', '192.0.2.81']],
      ['no-such-host.example', []],
    ],
  },
];

// A copy of sleep under the program's own path: a real process whose image is that file.
function startPrograms(root) {
  const sleep = ['/usr/bin/sleep', '/bin/sleep'].find((p) => fs.existsSync(p));
  return PROGRAMS.map((p) => {
    const exe = path.join(root, ...p.exe);
    if (!fs.existsSync(exe)) {
      fs.mkdirSync(path.dirname(exe), { recursive: true });
      fs.copyFileSync(sleep, exe);
      fs.chmodSync(exe, 0o755);
    }
    const child = spawn(exe, ['infinity'], { stdio: 'ignore' });
    return { ...p, exe, child };
  });
}

// ---- the DNS client's log ----

function dnsEnabled(l) {
  try {
    return JSON.parse(fs.readFileSync(path.join(l.channel, 'channel.json'), 'utf8')).enabled === true;
  } catch {
    return false;
  }
}

function lastRecordId(l) {
  try {
    const lines = fs.readFileSync(path.join(l.channel, 'events.jsonl'), 'utf8').trimEnd().split('\n');
    return JSON.parse(lines.at(-1)).record_id ?? 0;
  } catch {
    return 0;
  }
}

// One query as the DNS client logs it (event 3008): the name, its status (9003: no such
// name) and the answers, addresses as IPv4-mapped or IPv6 texts after a CNAME's type line.
function dnsEvent(id, pid, name, ips) {
  const results = ips.map((ip) => (ip.includes(':') ? ip : `::ffff:${ip}`)).join(';');
  return {
    record_id: id,
    event_id: 3008,
    time_ms: Date.now(),
    pid,
    data: {
      QueryName: name,
      QueryStatus: ips.length ? 0 : 9003,
      QueryResults: ips.length ? `type:  5 edge.${name};${results};` : '',
    },
  };
}

// ---- the TCP table fixture (the /proc/net/tcp format) ----

const hexPort = (p) => p.toString(16).toUpperCase().padStart(4, '0');
function hexV4(ip) {
  const b = ip.split('.').map(Number);
  return ((b[3] << 24) | (b[2] << 16) | (b[1] << 8) | b[0]) >>> 0;
}
function hexV6(ip) {
  // Four 32-bit words, each in the host's (little-endian) order of its network-order bytes.
  const [head, tail = ''] = ip.split('::');
  const h = head ? head.split(':') : [];
  const t = tail ? tail.split(':') : [];
  const groups = [...h, ...Array(8 - h.length - t.length).fill('0'), ...t].map((g) => parseInt(g, 16));
  const bytes = groups.flatMap((g) => [g >> 8, g & 0xff]);
  let out = '';
  for (let w = 0; w < 4; w++)
    for (let i = 3; i >= 0; i--) out += bytes[w * 4 + i].toString(16).toUpperCase().padStart(2, '0');
  return out;
}

function writeTable(l, conns) {
  const head = '  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n';
  const row = (i, local, remote, inode) =>
    `${String(i).padStart(4)}: ${local} ${remote} 01 00000000:00000000 00:00000000 00000000  1000        0 ${inode} 1 0000000000000000 20 4 30 10 -1\n`;
  let v4 = head;
  let v6 = head;
  let owners = '';
  conns.forEach((c, i) => {
    if (c.remote.includes(':')) {
      v6 += row(
        i,
        `${hexV6('2001:db8:1::23')}:${hexPort(c.localPort)}`,
        `${hexV6(c.remote)}:${hexPort(c.port)}`,
        c.inode,
      );
    } else {
      const local = hexV4(LOCAL_ADDRESS).toString(16).toUpperCase().padStart(8, '0');
      const remote = hexV4(c.remote).toString(16).toUpperCase().padStart(8, '0');
      v4 += row(i, `${local}:${hexPort(c.localPort)}`, `${remote}:${hexPort(c.port)}`, c.inode);
    }
    owners += `${c.inode} ${c.pid}\n`;
  });
  writeAtomic(path.join(l.tcp, 'owners'), owners);
  writeAtomic(path.join(l.tcp, 'tcp'), v4);
  writeAtomic(path.join(l.tcp, 'tcp6'), v6);
}

// ---- the registry's firewall rules and the hosts file ----

function readRegistry(l) {
  try {
    return JSON.parse(fs.readFileSync(l.registry, 'utf8'));
  } catch {
    return {};
  }
}
// A REG_SZ value as the stand-in's registry keeps it (its size counts the UTF-16 NUL).
const regSz = (text) => ({ type: 'REG_SZ', data: text, bytes: 2 * (text.length + 1) });

function firewallRule(kind, target, until, dir) {
  const what = kind === 'process' ? `App=${target}|` : kind === 'ip' ? `RA4=${target}|` : '';
  return `v2.30|Action=Block|Active=TRUE|Dir=${dir}|${what}Name=RURU-block ${kind}: ${target}|Desc=until=${until}|EmbedCtxt=RURU-block|`;
}

// Adds (until given) or removes the rules of one block. Call with registry.json.lock held.
function setRules(l, kind, target, until) {
  const reg = readRegistry(l);
  reg.HKLM ??= {};
  const rules = (reg.HKLM[FIREWALL_KEY] ??= {});
  for (const dir of kind === 'process' ? ['Out', 'In'] : ['Out']) {
    const name = `RURU-block-${kind}-${target}-${dir}`;
    if (until === undefined) delete rules[name];
    else rules[name] = regSz(firewallRule(kind, target, until, dir));
  }
  writeAtomic(l.registry, JSON.stringify(reg, null, 1));
}

function hostsLines(l) {
  try {
    return fs
      .readFileSync(l.hosts, 'utf8')
      .split(/\r?\n/)
      .filter((s) => s !== '');
  } catch {
    return [];
  }
}

// What the blocks stop: the programs, addresses and names of the firewall rules and hosts lines.
function blocked(l) {
  const out = { process: new Set(), ip: new Set(), domain: new Set() };
  for (const v of Object.values(readRegistry(l).HKLM?.[FIREWALL_KEY] ?? {})) {
    const m = /\|Name=RURU-block (\w+): ([^|]*)\|/.exec(v?.data ?? '');
    if (m && out[m[1]]) out[m[1]].add(m[2]);
  }
  for (const line of hostsLines(l)) {
    const m = /^0\.0\.0\.0\s+(\S+)/.exec(line);
    if (m) out.domain.add(m[1]);
  }
  return out;
}

// ---- seed ----

function seed(root) {
  const l = layout(root);
  // The two scripts of the ruru scripts folder, written every time (they name this file).
  const node = process.execPath;
  writeAtomic(
    path.join(l.scripts, 'net-block.ps1'),
    `# The stand-in's block script: firewall rules in the registry, hosts lines (scripts/standin-desktop.mjs).\n` +
      `exec flock "$KELVANE_SIM_ROOT/registry.json.lock" "${node}" "${self}" net-block "$@"\n`,
  );
  writeAtomic(
    path.join(l.scripts, 'peripherals.ps1'),
    `# The stand-in's peripherals script: the battery tool's state as the bar's text.\n` +
      `exec "${node}" "${self}" peripherals\n`,
  );

  const stamp = path.join(root, 'seeded');
  if (fs.existsSync(stamp)) return;
  const now = Date.now();

  fs.mkdirSync(l.desktop, { recursive: true });
  // The Recycle Bin holds what the user deleted from the desktop last week.
  const name = 'Черновик письма.txt';
  writeAtomic(path.join(l.trash, 'files', name), 'Добрый день!\n\nВысылаю обновлённый план на следующую неделю.\n');
  const deleted = iso(now - 6 * 24 * 60 * MIN).slice(0, 19);
  writeAtomic(
    path.join(l.trash, 'info', `${name}.trashinfo`),
    `[Trash Info]\nPath=${path.join(l.desktop, name)}\nDeletionDate=${deleted}\n`,
  );

  // One block made a while ago: a name in the hosts file with its firewall rule.
  writeAtomic(
    l.hosts,
    '# Names this computer resolves itself, before it asks the DNS server.\r\n' +
      '0.0.0.0 ads.tracker.example # RURU-block domain=ads.tracker.example until=never\r\n',
  );
  setRules(l, 'domain', 'ads.tracker.example', 'never');

  // The battery tool's files: the current state and six hours of samples.
  const history = [];
  for (let t = now - 6 * 60 * MIN, i = 0; t <= now; t += 5 * MIN, i++) {
    history.push(`${iso(t)},mouse,${Math.round(96 - i * 0.25)},0`);
    history.push(`${iso(t)},headset,${Math.round(81 - i * 0.4)},0`);
  }
  writeAtomic(path.join(l.battery, 'history.csv'), history.join('\n') + '\n');
  writeBatteryState(l, 78, 52, now);

  // Codex's session log, and OpenCode's database with a few days of answers.
  codexLine(l, now, 18, 37);
  opencodeSeed(l, now);

  writeAtomic(stamp, iso(now) + '\n');
}

function writeBatteryState(l, mouse, headset, now) {
  writeAtomic(
    path.join(l.battery, 'state.json'),
    JSON.stringify({
      mouse: { percent: mouse, charging: 0, online: 1, present: 1, updated: iso(now) },
      headset: { percent: headset, charging: 0, online: 1, present: 1, updated: iso(now) },
    }),
  );
}

// A rate-limit line as Codex logs it, in today's session file.
function codexLine(l, now, session, week) {
  const d = new Date(now);
  const dir = path.join(
    l.codex,
    String(d.getFullYear()),
    String(d.getMonth() + 1).padStart(2, '0'),
    String(d.getDate()).padStart(2, '0'),
  );
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `rollout-${iso(now).slice(0, 10)}.jsonl`);
  const reset = (minutes) => Math.floor(now / 1000) + minutes * 60;
  const line = {
    timestamp: iso(now),
    type: 'event_msg',
    payload: {
      type: 'token_count',
      rate_limits: {
        primary: { used_percent: session, window_minutes: 300, resets_at: reset(170) },
        secondary: { used_percent: week, window_minutes: 10080, resets_at: reset(3 * 24 * 60) },
        plan_type: 'plus',
      },
    },
  };
  fs.appendFileSync(file, JSON.stringify(line) + '\n');
}

const MODELS = [
  ['anthropic', 'claude-sonnet-4'],
  ['openai', 'gpt-5'],
  ['anthropic', 'claude-haiku-4'],
];

function opencodeMessage(at, [provider, model]) {
  const data = {
    role: 'assistant',
    providerID: provider,
    modelID: model,
    tokens: {
      input: between(800, 6000),
      output: between(150, 1500),
      reasoning: between(0, 400),
      cache: { read: between(0, 20000), write: 0 },
    },
    cost: Math.round(Math.random() * 400) / 10000,
  };
  return `INSERT INTO message (id, session_id, time_created, time_updated, data) VALUES ('msg_${at}_${between(0, 1e6)}', 'ses_demo', ${at}, ${at}, '${JSON.stringify(data)}');`;
}

function opencodeSql(l, sql) {
  fs.mkdirSync(path.dirname(l.opencode), { recursive: true });
  const r = spawnSync('sqlite3', [l.opencode], { input: sql, encoding: 'utf8' });
  if (r.status !== 0) console.error(`[standin] sqlite3: ${r.stderr || r.error}`);
}

function opencodeSeed(l, now) {
  const rows = [];
  for (let i = 0; i < 60; i++) rows.push(opencodeMessage(now - between(0, 9 * 24 * 60) * MIN, pick(MODELS)));
  for (let i = 0; i < 6; i++) rows.push(opencodeMessage(now - between(1, 120) * MIN, MODELS[0]));
  opencodeSql(
    l,
    'CREATE TABLE IF NOT EXISTS message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, data TEXT NOT NULL);\n' +
      `BEGIN;\n${rows.join('\n')}\nCOMMIT;\n`,
  );
}

// ---- play ----

function play(root, programPid) {
  const l = layout(root);
  const programs = startPrograms(root);
  let recordId = lastRecordId(l);
  let inode = 500000 + between(0, 100000);
  let localPort = between(50000, 55000);
  let conns = [];
  let wasEnabled = false;
  let battery = { mouse: 78, headset: 52 };
  try {
    const st = JSON.parse(fs.readFileSync(path.join(l.battery, 'state.json'), 'utf8'));
    battery = { mouse: st.mouse.percent, headset: st.headset.percent };
  } catch {}
  let codex = { session: 18, week: 37 };

  const resolve = (p, name, ips) => {
    if (!dnsEnabled(l)) return;
    recordId += 1;
    fs.mkdirSync(l.channel, { recursive: true });
    fs.appendFileSync(
      path.join(l.channel, 'events.jsonl'),
      JSON.stringify(dnsEvent(recordId, p.child.pid, name, ips)) + '\n',
    );
  };
  const connect = (p, remote, port, seconds) => {
    localPort = localPort >= 60999 ? 50000 : localPort + 1;
    conns.push({ inode: ++inode, pid: p.child.pid, localPort, remote, port, until: Date.now() + seconds * 1000 });
  };
  // A program at work: it looks a name up and, unless the name is blocked, connects.
  const work = (p, stop) => {
    const [name, ips] = pick(p.names);
    if (stop.domain.has(name)) return resolve(p, name, ['0.0.0.0']);
    resolve(p, name, ips);
    if (!ips.length || stop.process.has(p.exe)) return;
    const ip = pick(ips);
    if (stop.ip.has(ip)) return;
    for (let n = between(1, 2); n > 0; n--) connect(p, ip, 443, p.lasting ? 3600 : between(20, 150));
  };

  const tick = () => {
    try {
      process.kill(programPid, 0);
    } catch {
      end();
    }
    const now = Date.now();
    const stop = blocked(l);
    const enabled = dnsEnabled(l);
    // Just switched on: every program is looking something up soon after.
    if (enabled && !wasEnabled) for (const p of programs) work(p, stop);
    wasEnabled = enabled;
    if (Math.random() < 0.6) work(pick(programs), stop);
    for (const p of programs) {
      if (p.lan && !conns.some((c) => c.pid === p.child.pid && c.remote === p.lan[0]))
        connect(p, p.lan[0], p.lan[1], 600);
      if (p.lasting && !conns.some((c) => c.pid === p.child.pid)) work(p, stop);
    }
    conns = conns.filter(
      (c) =>
        c.until > now && !stop.ip.has(c.remote) && !stop.process.has(programs.find((p) => p.child.pid === c.pid)?.exe),
    );
    writeTable(l, conns);
  };
  const slow = () => {
    const now = Date.now();
    battery.mouse = Math.max(5, battery.mouse - (Math.random() < 0.3 ? 1 : 0));
    battery.headset = Math.max(5, battery.headset - (Math.random() < 0.5 ? 1 : 0));
    fs.appendFileSync(
      path.join(l.battery, 'history.csv'),
      `${iso(now)},mouse,${battery.mouse},0\n${iso(now)},headset,${battery.headset},0\n`,
    );
    writeBatteryState(l, battery.mouse, battery.headset, now);
    codex = { session: Math.min(100, codex.session + between(0, 2)), week: Math.min(100, codex.week + between(0, 1)) };
    codexLine(l, now, codex.session, codex.week);
    opencodeSql(l, opencodeMessage(now, pick(MODELS)));
  };

  const timers = [setInterval(tick, 1500), setInterval(slow, 60_000)];
  const end = () => {
    timers.forEach(clearInterval);
    for (const p of programs) p.child.kill('SIGTERM');
    process.exit(0);
  };
  for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, end);
  tick();
  slow();
}

// ---- the scripts' bodies ----

// -Action block|unblock -Kind k -Target t [-Until u]; the answer goes to the temporary folder.
function netBlock(args, root) {
  const l = layout(root);
  const a = {};
  for (let i = 0; i + 1 < args.length; i += 2) a[args[i].replace(/^-/, '').toLowerCase()] = args[i + 1];
  const result = path.join(process.env.TMPDIR || '/tmp', 'ruru-netblock-result.txt');
  const { action, kind, target } = a;
  if (!['block', 'unblock'].includes(action) || !kind || target === undefined) {
    fs.writeFileSync(result, 'неверные параметры');
    process.exit(2);
  }
  const until = a.until ?? 'never';
  setRules(l, kind, target, action === 'block' ? until : undefined);
  if (kind === 'domain') {
    const lines = hostsLines(l).filter((s) => !s.includes(`# RURU-block domain=${target} `));
    if (action === 'block') lines.push(`0.0.0.0 ${target} # RURU-block domain=${target} until=${until}`);
    writeAtomic(l.hosts, lines.map((s) => s + '\r\n').join(''));
  }
  fs.writeFileSync(result, '');
}

function peripherals(root) {
  const l = layout(root);
  let st = {};
  try {
    st = JSON.parse(fs.readFileSync(path.join(l.battery, 'state.json'), 'utf8'));
  } catch {}
  const pct = (d) => (typeof d?.percent === 'number' ? `${d.percent}%` : '—');
  process.stdout.write(
    JSON.stringify({
      icon: '\u{F037D}',
      text: `${pct(st.mouse)} · ${pct(st.headset)}`,
      tooltip: `Мышь: ${pct(st.mouse)}\nНаушники: ${pct(st.headset)}`,
    }) + '\n',
  );
}

const [mode, ...rest] = process.argv.slice(2);
const envRoot = process.env.KELVANE_SIM_ROOT;
if (mode === 'seed' && rest[0]) seed(path.resolve(rest[0]));
else if (mode === 'play' && rest[0] && rest[1]) play(path.resolve(rest[0]), Number(rest[1]));
else if (mode === 'net-block' && envRoot) netBlock(rest, envRoot);
else if (mode === 'peripherals' && envRoot) peripherals(envRoot);
else {
  console.error('usage: standin-desktop.mjs seed <root> | play <root> <pid> | net-block ... | peripherals');
  process.exit(2);
}
