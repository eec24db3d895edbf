// The setup program's page: plain script, no framework. Requests, events and the window go
// through the shell's global script interface (window.__KELVANE__); the same page serves
// the uninstaller, which `info` reports as mode "uninstall".
'use strict';

const LOOKS = null; // looks.json, written in at build time

const SHELL = window.__KELVANE__ || null;
const invoke = (cmd, args) =>
  SHELL ? SHELL.core.invoke(cmd, args || {}) : Promise.reject('no connection to the program');
const listen = (name, handler) => (SHELL ? SHELL.event.listen(name, handler) : Promise.resolve(() => {}));
const appWindow = () => (SHELL ? SHELL.window.getCurrentWindow() : null);
const winOp = (op) => {
  const w = appWindow();
  return w ? Promise.resolve(w[op]()).catch(() => {}) : Promise.resolve();
};

// ---- data ----

const BASE = Object.freeze({ ...LOOKS.theme_defaults });

// The looks offered here, with this page's own hints; their themes come from the shared table.
const OFFERED = [
  ['onyx', 'Тёмные келване: рабочие столы, время и система по краям'],
  ['notch', 'Один остров — наведите, и из него выпадет панель с музыкой и системой'],
  ['drop', 'Один остров, под курсором раскрывается во весь бар'],
  ['graphite', 'Сплошная полоса от края до края, как панель задач'],
  ['paper', 'Светлые капсулы'],
  ['capsules', 'Лавандовые чипы'],
];
const PRESETS = OFFERED.map(([id, hint]) => {
  const p = LOOKS.presets.find((x) => x.id === id);
  return { id, name: p.name, hint, theme: { ...BASE, ...p.changes } };
});
const ACCENTS = LOOKS.accents.map((a) => ({ id: a.id, name: a.name, base: a.base, strong: a.strong }));

const STAGES = ['unpack', 'install', 'configure'];
const TEXT = ['Распаковываю…', 'Устанавливаю Kelvane…', 'Применяю оформление…'];
const STEPS = ['Распаковка', 'Установка', 'Оформление'];
const UN_STAGES = ['close', 'restore', 'clean'];
const UN_TEXT = ['Закрываю Kelvane…', 'Возвращаю Windows как было…', 'Убираю файлы…'];
const UN_STEPS = ['Закрытие', 'Возврат Windows', 'Уборка'];
const MIN = [1100, 1500, 1300];
const FILL = [30, 70, 92];

const state = { preset: 'onyx', accent: 'sky', icons: true, autostart: true, wipe: false };
let info = { mode: 'install', version: '', installed: null, existing: null, screen: null };
let installing = false;
let stageList = STAGES;
let stageText = TEXT;

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const errText = (e) => (typeof e === 'string' ? e : e && e.message ? e.message : String(e));

// ---- helpers ----

/** Compares two versions by their first three numeric parts; positive when a is newer. */
function verCmp(a, b) {
  const pa = String(a).split('.');
  const pb = String(b).split('.');
  for (let i = 0; i < 3; i++) {
    const x = Number.parseInt(pa[i], 10);
    const y = Number.parseInt(pb[i], 10);
    const d = (Number.isNaN(x) ? 0 : x) - (Number.isNaN(y) ? 0 : y);
    if (d !== 0) return d;
  }
  return 0;
}

function rgba(hex, alpha) {
  const h = String(hex).replace(/^#/, '').slice(0, 6);
  const n = Number.parseInt(h, 16) || 0;
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

const presetById = (id) => PRESETS.find((p) => p.id === id);
const accentById = (id) => ACCENTS.find((a) => a.id === id);

function choices() {
  if (info.existing !== null) return null;
  const p = presetById(state.preset) || PRESETS[0];
  return {
    desk_icons: state.icons,
    autostart: state.autostart,
    accent: state.accent,
    bar_theme: { ...p.theme, preset: p.id, custom: false },
  };
}

// ---- screens ----

function go(id) {
  const current = document.querySelector('.screen.active');
  const next = $(id);
  if (!next || current === next) return;
  if (current) {
    current.classList.remove('active');
    current.classList.add('leaving');
    setTimeout(() => {
      current.classList.remove('leaving');
      if (!current.classList.contains('active')) current.hidden = true;
    }, 500);
  }
  setTimeout(() => {
    next.hidden = false;
    void next.offsetWidth; // lay it out before the transition starts
    next.classList.add('active');
  }, 170);
}

function showAt(id) {
  for (const s of document.querySelectorAll('.screen')) {
    const on = s.id === id;
    s.hidden = !on;
    s.classList.toggle('active', on);
    s.classList.remove('leaving');
  }
}

// ---- preview ----

const ICON_KINDS = ['folder', 'folder', 'app', 'file', 'app', 'file', 'folder', 'app'];

function previewHTML() {
  const icons = ICON_KINDS.map((k, i) => `<i class="dicon ${k}" style="--i:${i}"></i>`).join('');
  return `
    <div class="wall"><div class="wave w1"></div><div class="wave w2"></div></div>
    <div class="pbar">
      <div class="isl isl-l"><i class="ws on"></i><i class="ws"></i><i class="ws"></i></div>
      <div class="isl isl-c"><span class="grp grp-l"><i class="dot"></i><i class="dot"></i></span><span class="clock-t"></span><span class="grp grp-r"><i class="dot"></i><i class="dot"></i></span></div>
      <div class="isl isl-r"><i class="ic"></i><i class="ic"></i><i class="ic on"></i></div>
      <div class="drop-panel"></div>
    </div>
    <div class="icons">${icons}</div>
    <div class="widgets">
      <div class="wg music" style="--i:0"><i class="cover"></i><span class="lines"><i></i><i></i></span><span class="prog"><i></i></span></div>
      <div class="wg cpu" style="--i:1"><svg viewBox="0 0 36 36"><circle class="ring-bg" cx="18" cy="18" r="15"/><circle class="ring" cx="18" cy="18" r="15" pathLength="100"/></svg><b class="cpu-v"></b><small>ЦП</small></div>
      <div class="wg bigclock" style="--i:2"><b class="clock-t"></b><small class="date-t"></small></div>
    </div>
    <div class="taskbar"><i></i><i></i><i></i><i></i></div>
    <div class="badge"><svg viewBox="0 0 24 24"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg></div>`;
}

function applyPreview(el, presetId) {
  const p = presetById(presetId) || PRESETS[0];
  const t = p.theme;
  el.dataset.style = t.style;
  el.style.setProperty('--isl-bg', rgba(t.bg, t.bg_alpha));
  el.style.setProperty('--isl-fg', t.fg);
  el.style.setProperty('--isl-border', rgba(t.border, t.border_alpha));
  el.style.setProperty('--isl-radius', `${Math.min(t.radius * 0.5, 9)}px`);
  el.classList.toggle('plain', !state.icons);
}

function applyAll() {
  for (const id of ['pv', 'pv2', 'pv3']) applyPreview($(id), state.preset);
}

// The preview's clock in ru-RU form ("09:05", "ср, 16 декабря"), written out here: the
// browser's own date formatting loads its locale data on first use, which held the page's
// start up by up to a fifth of a second on a busy machine.
const WEEKDAYS = ['вс', 'пн', 'вт', 'ср', 'чт', 'пт', 'сб'];
const MONTHS = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября', 'октября',
  'ноября', 'декабря'];
const two = (n) => String(n).padStart(2, '0');

function clockTexts(now) {
  return {
    time: `${two(now.getHours())}:${two(now.getMinutes())}`,
    date: `${WEEKDAYS[now.getDay()]}, ${now.getDate()} ${MONTHS[now.getMonth()]}`,
  };
}

function tick() {
  const { time, date } = clockTexts(new Date());
  for (const el of document.querySelectorAll('.clock-t')) el.textContent = time;
  for (const el of document.querySelectorAll('.date-t')) el.textContent = date;
}

function cpu() {
  const v = 16 + Math.floor(Math.random() * 47);
  for (const el of document.querySelectorAll('.cpu-v')) el.textContent = `${v}%`;
  for (const el of document.querySelectorAll('.ring')) el.style.strokeDasharray = `${v} 100`;
}

// ---- choices ----

function buildChoices() {
  const styles = $('styles');
  styles.replaceChildren();
  for (const p of PRESETS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'preset';
    b.dataset.id = p.id;
    const sketch = document.createElement('i');
    sketch.className = 'sketch';
    const t = p.theme;
    sketch.style.background = rgba(t.bg, Math.max(t.bg_alpha, 0.9));
    sketch.style.borderColor = rgba(t.border, Math.max(t.border_alpha, 0.12));
    sketch.style.borderRadius = t.radius >= 99 ? '999px' : `${Math.min(t.radius / 4, 4)}px`;
    const name = document.createElement('span');
    name.textContent = p.name;
    b.append(sketch, name);
    b.addEventListener('click', () => setPreset(p.id));
    styles.append(b);
  }
  const accents = $('accents');
  accents.replaceChildren();
  for (const a of ACCENTS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'accent';
    b.dataset.id = a.id;
    b.title = a.name;
    b.setAttribute('aria-label', a.name);
    b.style.background = `linear-gradient(135deg, ${a.base}, ${a.strong})`;
    b.addEventListener('click', () => setAccent(a.id));
    accents.append(b);
  }
}

function setPreset(id) {
  const p = presetById(id) || presetById('onyx');
  state.preset = p.id;
  $('pv-name').textContent = p.name;
  $('pv-hint').textContent = p.hint;
  for (const b of document.querySelectorAll('.preset')) b.classList.toggle('on', b.dataset.id === p.id);
  applyAll();
}

function setAccent(id) {
  const a = accentById(id) || accentById('sky');
  state.accent = a.id;
  document.documentElement.style.setProperty('--accent', a.base);
  document.documentElement.style.setProperty('--accent-strong', a.strong);
  $('acc-name').textContent = a.name;
  for (const b of document.querySelectorAll('.accent')) b.classList.toggle('on', b.dataset.id === a.id);
}

function setToggle(id, on) {
  $(id).setAttribute('aria-checked', on ? 'true' : 'false');
}

// ---- the flow ----

function setStage(i) {
  const pv2 = $('pv2');
  pv2.classList.add(`s${i + 1}`);
  if (info.mode === 'uninstall' && i === 1) pv2.classList.add('plain');
  const text = $('stage-text');
  text.classList.add('fade');
  setTimeout(() => {
    text.textContent = stageText[i];
    text.classList.remove('fade');
  }, 180);
  $('fill').style.width = `${FILL[i]}%`;
  [...$('steps').children].forEach((li, k) => {
    li.classList.toggle('done', k < i);
    li.classList.toggle('current', k === i);
  });
}

async function runInstall() {
  if (installing) return;
  installing = true;
  $('close').disabled = true;

  const pv2 = $('pv2');
  pv2.className = `pv big ${info.mode === 'uninstall' ? 'dis' : 'asm'}`;
  applyPreview(pv2, state.preset);
  const screen = $('installing');
  screen.classList.remove('done');
  const fill = $('fill');
  fill.classList.remove('final');
  fill.style.width = '0%';
  $('stage-text').textContent = 'Готовлюсь…';
  for (const li of $('steps').children) li.classList.remove('done', 'current');
  go('installing');

  let reached = -1;
  let finished = false;
  let error = null;
  const unlisten = await listen('stage', (e) => {
    reached = Math.max(reached, stageList.indexOf(e && e.payload));
  });
  const request =
    info.mode === 'uninstall' ? invoke('uninstall', { wipe: state.wipe }) : invoke('install', { choices: choices() });
  request.then(
    () => {
      reached = 3;
      finished = true;
    },
    (e) => {
      error = errText(e);
    },
  );

  await sleep(500);
  for (let i = 0; i < 3 && error === null; i++) {
    while (reached < i && error === null) await sleep(50);
    if (error !== null) break;
    setStage(i);
    await sleep(MIN[i]);
  }
  while (!finished && error === null) await sleep(50);
  unlisten();
  installing = false;
  $('close').disabled = false;

  if (error !== null) {
    $('err').textContent = error;
    go('error');
    return;
  }
  fill.classList.add('final');
  fill.style.width = '100%';
  for (const li of $('steps').children) {
    li.classList.remove('current');
    li.classList.add('done');
  }
  await sleep(450);
  fill.classList.remove('final');
  pv2.classList.add('done');
  screen.classList.add('done');
}

// ---- uninstall mode ----

function finishText() {
  if (info.mode !== 'uninstall') return;
  $('fin-text').textContent = state.wipe
    ? 'Панель задач и значки Windows на месте. Спасибо, что попробовали.'
    : 'Панель задач и значки Windows на месте, а настройки сохранены: если вернётесь, всё будет как было.';
}

function initUninstall() {
  stageList = UN_STAGES;
  stageText = UN_TEXT;
  [...$('steps').children].forEach((li, k) => (li.textContent = UN_STEPS[k]));
  document.title = 'Удаление Kelvane';
  $('tb-title').textContent = 'Удаление Kelvane';
  $('fin-title').textContent = 'Kelvane удалена';
  $('launch').hidden = true;
  $('fin-close').className = 'primary';
  $('err-title').textContent = 'Не получилось удалить';
  $('classic').textContent = 'Обычное удаление';
  const p = presetById(state.preset) || PRESETS[0];
  const a = accentById(state.accent) || ACCENTS[0];
  const installed = info.installed ? `Kelvane ${info.installed} · ` : '';
  $('un-cap').textContent = `${installed}${p.name}, акцент «${a.name.toLowerCase()}»`;
  finishText();
  showAt('remove');
}

// ---- start ----

function wire() {
  $('min').addEventListener('click', () => winOp('minimize'));
  $('close').addEventListener('click', () => {
    if (!installing) winOp('close');
  });
  $('start').addEventListener('click', () => {
    if (info.existing !== null) runInstall();
    else go('customize');
  });
  $('back').addEventListener('click', () => go('welcome'));
  $('install').addEventListener('click', () => runInstall());
  $('retry').addEventListener('click', () => runInstall());
  $('do-remove').addEventListener('click', () => runInstall());
  $('keep').addEventListener('click', () => winOp('close'));
  $('fin-close').addEventListener('click', () => winOp('close'));
  $('icons').addEventListener('click', () => {
    state.icons = !state.icons;
    setToggle('icons', state.icons);
    applyAll();
  });
  $('autostart').addEventListener('click', () => {
    state.autostart = !state.autostart;
    setToggle('autostart', state.autostart);
  });
  $('wipe').addEventListener('click', () => {
    state.wipe = !state.wipe;
    setToggle('wipe', state.wipe);
    finishText();
  });
  $('classic').addEventListener('click', () => {
    if (info.mode === 'uninstall') {
      invoke('classic_uninstall').then(
        () => winOp('close'),
        (e) => {
          $('err').textContent = errText(e);
          go('error');
        },
      );
    } else {
      invoke('open_site', { path: 'download.html' }).catch(() => {});
    }
  });
  $('launch').addEventListener('click', () => {
    invoke('launch').then(
      async () => {
        document.body.classList.add('bye');
        await sleep(520);
        winOp('close');
      },
      (e) => {
        $('fin-text').textContent = errText(e);
      },
    );
  });
  document.addEventListener('contextmenu', (e) => e.preventDefault());
}

async function init() {
  // Asked first, so that the reply travels while the page builds itself.
  const asked = invoke('info');
  asked.catch(() => {});
  for (const id of ['pv', 'pv2', 'pv3']) $(id).innerHTML = previewHTML();
  buildChoices();
  wire();
  tick();
  setInterval(tick, 10_000);
  cpu();
  setInterval(cpu, 2200);

  try {
    const reply = await asked;
    if (reply && typeof reply === 'object') info = { ...info, ...reply };
    if (info.existing !== null && typeof info.existing === 'object') {
      setAccent(info.existing.accent);
      setPreset(info.existing.preset);
      state.icons = info.existing.desk_icons !== false;
      setToggle('icons', state.icons);
      applyAll();
    } else {
      info.existing = null;
      setAccent('sky');
      setPreset('onyx');
    }
    if (info.mode === 'uninstall') {
      initUninstall();
    } else {
      const v = info.version;
      let meta = `Версия ${v} · Windows 10 и 11`;
      if (info.installed) {
        meta += ` · сейчас установлена ${info.installed}`;
        const c = verCmp(v, info.installed);
        $('start').textContent = c > 0 ? `Обновить до ${v}` : c === 0 ? 'Переустановить' : `Установить ${v}`;
      } else if (info.existing !== null) {
        $('start').textContent = 'Установить';
      }
      $('meta').textContent = meta;
      $('fin-text').textContent = info.installed
        ? `Kelvane ${v} на месте, ваши настройки сохранены.`
        : `Kelvane ${v} установлена. Её значок — в трее у часов: по клику откроются настройки.`;
    }
  } catch {
    // Without info the page keeps its install-mode defaults.
    setAccent('sky');
    setPreset('onyx');
  }

  await winOp('show');
  requestAnimationFrame(() => document.body.classList.add('ready'));
  if (info.screen === 'customize') setTimeout(() => go('customize'), 300);
  else if (info.screen === 'install' || info.screen === 'remove') setTimeout(() => runInstall(), 300);
}

init();
