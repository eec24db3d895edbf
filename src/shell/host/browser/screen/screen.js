// The virtual screen: draws the stand-in desktop the host describes and feeds pointer
// moves and tray choices back. Every text from the desktop (titles, names, tips) is set
// as text, never as markup.
'use strict';
(function () {
  const key = new URLSearchParams(location.search).get('key') || '';
  const stage = document.getElementById('stage');
  const desk = document.getElementById('desk');
  const tray = document.getElementById('tray');
  const status = document.getElementById('status');
  const sound = document.getElementById('sound');

  let socket = null;
  let state = null;           // last {desktop, views}
  let drawnText = '';         // the state message last drawn, as it came
  let origin = { x: 0, y: 0 }; // desktop coordinates of the desk's top-left corner
  let scale = 1;               // screen pixels per physical pixel
  const views = new Map();     // label -> {box, frame, url, scale, rect}
  let openMenu = null;         // icon id whose menu is open

  function el(tag, cls) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    return e;
  }
  function place(e, r) { // r = [left, top, right, bottom] in desktop coordinates
    e.style.left = (r[0] - origin.x) + 'px';
    e.style.top = (r[1] - origin.y) + 'px';
    e.style.width = Math.max(0, r[2] - r[0]) + 'px';
    e.style.height = Math.max(0, r[3] - r[1]) + 'px';
    e.dataset.rect = r.join(',');
  }
  function isRect(r) {
    return Array.isArray(r) && r.length === 4 && r.every((n) => typeof n === 'number' && isFinite(n));
  }

  // ---- pointer feed ----
  let pendingPointer = null;
  function sendPointer(x, y) {
    const first = pendingPointer === null;
    pendingPointer = [Math.round(x), Math.round(y)];
    if (!first) return;
    requestAnimationFrame(() => {
      const p = pendingPointer;
      pendingPointer = null;
      if (p && socket && socket.readyState === 1) socket.send(JSON.stringify({ pointer: p }));
    });
  }
  function stagePoint(ev) {
    const box = desk.getBoundingClientRect();
    return [(ev.clientX - box.left) / scale + origin.x, (ev.clientY - box.top) / scale + origin.y];
  }
  stage.addEventListener('mousemove', (ev) => {
    const [x, y] = stagePoint(ev);
    sendPointer(x, y);
  });

  // ---- buttons and modifier keys ----
  // Sent as they are after each change, with the pointer where the press or release
  // happened, so the desktop sees the press at the right place even before the next move.
  let lastInput = '';
  function sendInput(ev, at) {
    const b = typeof ev.buttons === 'number' ? ev.buttons : 0;
    const input = {
      left: (b & 1) !== 0, right: (b & 2) !== 0, middle: (b & 4) !== 0,
      shift: !!ev.shiftKey, ctrl: !!ev.ctrlKey, alt: !!ev.altKey,
    };
    const text = JSON.stringify(input);
    if (text === lastInput && !at) return;
    lastInput = text;
    if (at) {
      input.at = [Math.round(at[0]), Math.round(at[1])];
      pendingPointer = null; // this frame moves the pointer itself
    }
    if (socket && socket.readyState === 1) socket.send(JSON.stringify({ input }));
  }
  function watchInput(target, pointOf) {
    target.addEventListener('mousedown', (ev) => sendInput(ev, pointOf(ev)), true);
    target.addEventListener('mouseup', (ev) => sendInput(ev, pointOf(ev)), true);
    for (const type of ['keydown', 'keyup']) {
      target.addEventListener(type, (ev) => {
        if (ev.key === 'Shift' || ev.key === 'Control' || ev.key === 'Alt') sendInput(ev, null);
      }, true);
    }
  }
  watchInput(document, (ev) => (stage.contains(ev.target) ? stagePoint(ev) : null));
  function watchFrame(label, frame) {
    // The frames are pages of this origin, so their pointer moves can be read here too.
    frame.addEventListener('load', () => {
      let doc;
      try { doc = frame.contentDocument; } catch (e) { return; }
      if (!doc) return;
      const pointOf = (ev) => {
        const v = views.get(label);
        if (!v || !v.rect) return null;
        return [v.rect[0] + ev.clientX * v.scale, v.rect[1] + ev.clientY * v.scale];
      };
      doc.addEventListener('mousemove', (ev) => {
        const p = pointOf(ev);
        if (p) sendPointer(p[0], p[1]);
      });
      watchInput(doc, pointOf);
    });
  }

  // ---- drawing ----
  function monitorScaleAt(monitors, r) {
    const cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
    let best = null;
    for (const m of monitors) {
      if (!isRect(m.rect)) continue;
      if (cx >= m.rect[0] && cx < m.rect[2] && cy >= m.rect[1] && cy < m.rect[3]) return m.scale || 1;
      if (m.primary) best = m.scale || 1;
    }
    return best || 1;
  }

  function regionPath(region, r) {
    // Union of rounded rectangles, relative to the window's top-left corner.
    const parts = [];
    for (const part of region) {
      if (!part || !isRect(part.rect)) continue;
      const [l, t, rr, b] = part.rect;
      const rx = Math.min((part.ellipse_width || 0) / 2, (rr - l) / 2);
      const ry = Math.min((part.ellipse_height || 0) / 2, (b - t) / 2);
      if (rx > 0 && ry > 0) {
        parts.push(`M${l + rx},${t}H${rr - rx}A${rx},${ry} 0 0 1 ${rr},${t + ry}V${b - ry}` +
          `A${rx},${ry} 0 0 1 ${rr - rx},${b}H${l + rx}A${rx},${ry} 0 0 1 ${l},${b - ry}` +
          `V${t + ry}A${rx},${ry} 0 0 1 ${l + rx},${t}Z`);
      } else {
        parts.push(`M${l},${t}H${rr}V${b}H${l}Z`);
      }
    }
    return parts.length ? `path('${parts.join('')}')` : 'inset(100%)';
  }

  function layout(monitors) {
    let minX = Infinity, minY = Infinity, maxX = -Infinity, maxY = -Infinity;
    for (const m of monitors) {
      if (!isRect(m.rect)) continue;
      minX = Math.min(minX, m.rect[0]); minY = Math.min(minY, m.rect[1]);
      maxX = Math.max(maxX, m.rect[2]); maxY = Math.max(maxY, m.rect[3]);
    }
    if (!isFinite(minX)) { minX = 0; minY = 0; maxX = 1920; maxY = 1080; }
    origin = { x: minX, y: minY };
    const w = maxX - minX, h = maxY - minY;
    const pad = 16;
    const sw = Math.max(1, stage.clientWidth - 2 * pad), sh = Math.max(1, stage.clientHeight - 2 * pad);
    scale = Math.min(sw / w, sh / h);
    desk.style.width = w + 'px';
    desk.style.height = h + 'px';
    desk.style.left = (pad + (sw - w * scale) / 2) + 'px';
    desk.style.top = (pad + (sh - h * scale) / 2) + 'px';
    desk.style.transform = `scale(${scale})`;
    desk.dataset.scale = String(scale);
    desk.dataset.origin = minX + ',' + minY;
  }

  // The view's page reads its monitor's scale from its frame (see view-scale.js), as a web
  // view on that monitor would see it; a change is told to the page as a resize.
  function setFrameScale(entry) {
    const text = String(entry.scale);
    if (entry.frame.dataset.scale === text) return;
    entry.frame.dataset.scale = text;
    let win = null;
    try { win = entry.frame.contentWindow; } catch (e) { win = null; }
    if (win) win.dispatchEvent(new Event('resize'));
  }

  function viewBox(v) {
    let entry = views.get(v.label);
    if (!entry) {
      const box = el('div', 'window view');
      box.dataset.label = v.label;
      const frame = el('iframe');
      frame.name = v.label;
      frame.title = v.label;
      entry = { box, frame, url: '', scale: 1, rect: null };
      frame.dataset.scale = '1';
      // The address goes in before the frame joins the document, so the frame loads the
      // view's page at once instead of an empty page first.
      if (typeof v.url === 'string' && v.url.startsWith('/')) {
        entry.url = v.url;
        frame.src = v.url;
      }
      box.appendChild(frame);
      watchFrame(v.label, frame);
      desk.appendChild(box);
      views.set(v.label, entry);
    }
    if (entry.url !== v.url && typeof v.url === 'string' && v.url.startsWith('/')) {
      entry.url = v.url;
      entry.frame.src = v.url;
    }
    return entry;
  }

  function draw() {
    if (!state) return;
    const d = state.desktop || {};
    const monitors = Array.isArray(d.monitors) ? d.monitors : [];
    const windows = Array.isArray(d.windows) ? d.windows : [];
    const viewList = Array.isArray(state.views) ? state.views : [];
    layout(monitors);

    // Everything but the view frames is drawn afresh; frames stay put, since moving an
    // iframe in the document would reload its page.
    for (const child of [...desk.children]) if (!child.classList.contains('view')) child.remove();

    for (const m of monitors) {
      if (!isRect(m.rect)) continue;
      const box = el('div', 'monitor');
      place(box, m.rect);
      box.dataset.index = String(m.index);
      box.dataset.handle = String(m.handle);
      if (m.primary) box.dataset.primary = 'true';
      box.style.zIndex = '0';
      const name = el('span', 'name');
      name.textContent = `${m.name || ''}  ${m.rect[2] - m.rect[0]}×${m.rect[3] - m.rect[1]}  ${Math.round((m.scale || 1) * 100)}%`;
      box.appendChild(name);
      desk.appendChild(box);
      if (isRect(m.work)) {
        const work = el('div', 'work');
        place(work, m.work);
        work.style.zIndex = '1';
        desk.appendChild(work);
      }
    }

    const byHandle = new Map(viewList.map((v) => [v.handle, v]));
    const shown = new Set();
    const n = windows.length;
    windows.forEach((w, i) => {
      if (!isRect(w.rect)) return;
      const z = String(2 + n - i); // front to back
      const hidden = !w.visible || w.minimised;
      const v = byHandle.get(w.handle);
      let box;
      if (v) {
        const entry = viewBox(v);
        shown.add(v.label);
        entry.rect = w.rect;
        entry.scale = monitorScaleAt(monitors, w.rect);
        setFrameScale(entry);
        box = entry.box;
        const cssW = (w.rect[2] - w.rect[0]) / entry.scale, cssH = (w.rect[3] - w.rect[1]) / entry.scale;
        entry.frame.style.width = cssW + 'px';
        entry.frame.style.height = cssH + 'px';
        entry.frame.style.transform = `scale(${entry.scale})`;
        box.classList.toggle('transparent', !!v.transparent);
      } else {
        box = el('div', 'window foreign');
        if (w.class === 'Progman' || w.class === 'WorkerW') box.classList.add('desktop-host');
        const title = el('span', 'title');
        title.textContent = w.title || w.class || '';
        box.appendChild(title);
        if (Array.isArray(w.files)) drawFiles(box, w.files);
        desk.appendChild(box);
      }
      place(box, w.rect);
      box.dataset.handle = String(w.handle);
      box.dataset.class = String(w.class || '');
      // The extended style, for tests: a layered window with WS_EX_TRANSPARENT
      // (0x80000 | 0x20) lets clicks through to whatever lies below it.
      box.dataset.exStyle = String(Number(w.ex_style) || 0);
      box.style.zIndex = z;
      box.classList.toggle('hidden', hidden);
      box.style.opacity = typeof w.layered_alpha === 'number' ? String(w.layered_alpha / 255) : '';
      box.style.clipPath = Array.isArray(w.region) ? regionPath(w.region, w.rect) : '';
    });
    // Views whose window is not on the desktop keep their page, out of sight.
    for (const v of viewList) {
      if (shown.has(v.label)) continue;
      const entry = viewBox(v);
      entry.box.classList.add('hidden');
      entry.rect = null;
    }
    for (const [label, entry] of views) {
      if (!viewList.some((v) => v.label === label)) {
        entry.box.remove();
        views.delete(label);
      }
    }

    const p = d.pointer;
    if (p && typeof p.x === 'number' && typeof p.y === 'number') {
      const dot = el('div');
      dot.id = 'pointer';
      dot.style.left = (p.x - origin.x) + 'px';
      dot.style.top = (p.y - origin.y) + 'px';
      dot.dataset.x = String(p.x);
      dot.dataset.y = String(p.y);
      desk.appendChild(dot);
    }

    // A window that starts or stops letting the pointer through changes where dragged files are.
    if (fileDrag && fileDrag.last) fileDragAt(fileDrag.last[0], fileDrag.last[1], false);

    drawTray(Array.isArray(d.tray) ? d.tray : []);
    drawShellMenu(d.menu);
    drawOpenDialog(d.dialog);
    drawConsent(d.consent);
    drawSound(d.media, d.audio);
  }

  // ---- files dragged out of a file window onto a view ----
  // A file window (windows.json "folder") lists its folder's files; one dragged from there is
  // carried by this page, as the system's drag would: the view under the pointer gets its web
  // view's drag-and-drop events (enter with the paths, over, drop, leave), positions in
  // physical pixels of that view. The frames take no mouse meanwhile, so this page sees it all.
  function drawFiles(box, files) {
    box.classList.add('files');
    const list = el('div', 'file-list');
    for (const f of files) {
      if (!f || typeof f.path !== 'string') continue;
      const row = el('div', 'file');
      row.dataset.path = f.path;
      row.textContent = typeof f.name === 'string' ? f.name : f.path;
      list.appendChild(row);
    }
    box.appendChild(list);
  }
  let fileDrag = null; // {paths, label}
  function viewAt(x, y) {
    const boxes = [...desk.querySelectorAll('.window')]
      .filter((b) => !b.classList.contains('hidden'))
      .sort((a, b) => Number(b.style.zIndex) - Number(a.style.zIndex));
    for (const b of boxes) {
      const r = (b.dataset.rect || '').split(',').map(Number);
      if (!(x >= r[0] && x < r[2] && y >= r[1] && y < r[3])) continue;
      // A layered window with WS_EX_TRANSPARENT lets the pointer through to what lies below.
      if ((Number(b.dataset.exStyle) & 0x80020) === 0x80020) continue;
      return b.dataset.label ? { label: b.dataset.label, rect: r } : null;
    }
    return null;
  }
  function fileDragAt(x, y, drop) {
    const v = viewAt(x, y);
    const label = v ? v.label : null;
    if (fileDrag.label && fileDrag.label !== label) send({ filedrag: { label: fileDrag.label, type: 'leave' } });
    if (label) {
      const at = [Math.round(x - v.rect[0]), Math.round(y - v.rect[1])];
      if (label !== fileDrag.label) send({ filedrag: { label, type: 'enter', paths: fileDrag.paths, at } });
      else if (!drop) send({ filedrag: { label, type: 'over', at } });
      if (drop) send({ filedrag: { label, type: 'drop', paths: fileDrag.paths, at } });
    }
    fileDrag.label = drop ? null : label;
    fileDrag.last = [x, y];
  }
  function endFileDrag() {
    fileDrag = null;
    document.body.classList.remove('file-drag');
  }
  stage.addEventListener('mousedown', (ev) => {
    const row = ev.target instanceof Element ? ev.target.closest('.file') : null;
    if (!row || ev.button !== 0) return;
    ev.preventDefault();
    fileDrag = { paths: [row.dataset.path], label: null, last: null };
    document.body.classList.add('file-drag');
  });
  document.addEventListener('mousemove', (ev) => {
    if (!fileDrag) return;
    const [x, y] = stagePoint(ev);
    fileDragAt(x, y, false);
  });
  document.addEventListener('mouseup', (ev) => {
    if (!fileDrag) return;
    const [x, y] = stagePoint(ev);
    fileDragAt(x, y, true);
    endFileDrag();
  });
  window.addEventListener('keydown', (ev) => {
    if (!fileDrag || ev.key !== 'Escape') return;
    if (fileDrag.label) send({ filedrag: { label: fileDrag.label, type: 'leave' } });
    endFileDrag();
  });

  // ---- players and outputs of the desktop ----
  function sendSound(msg) {
    if (socket && socket.readyState === 1) socket.send(JSON.stringify({ sound: msg }));
  }
  let dragging = null; // the output whose level the user is dragging: not redrawn meanwhile
  function drawSound(media, audio) {
    if (dragging) return;
    sound.replaceChildren();
    const sessions = media && Array.isArray(media.sessions) ? media.sessions : [];
    for (const s of sessions) {
      if (!s || typeof s !== 'object') continue;
      const id = typeof s.id === 'string' ? s.id : (typeof s.source === 'string' ? s.source : '');
      const row = el('div', 'player');
      row.dataset.player = id;
      const b = el('button');
      b.type = 'button';
      const playing = s.status === 4;
      // Words, not symbols: the screen's font has no media glyphs.
      b.textContent = playing ? 'Пауза' : 'Играть';
      b.addEventListener('click', () => sendSound({ player: id, action: 'play_pause' }));
      const t = el('span', 'text');
      const who = [s.artist, s.title].filter((x) => typeof x === 'string' && x).join(' — ');
      t.textContent = (typeof s.source === 'string' ? s.source + ': ' : '') + who;
      row.append(b, t);
      sound.appendChild(row);
    }
    const devices = audio && Array.isArray(audio.devices) ? audio.devices : [];
    const def = audio && audio.default;
    const defId = typeof def === 'string' ? def : (def && typeof def.multimedia === 'string' ? def.multimedia : '');
    for (const d of devices) {
      if (!d || typeof d !== 'object' || d.flow === 'capture' || typeof d.id !== 'string') continue;
      const row = el('div', 'output');
      row.dataset.output = d.id;
      if (d.id === defId) row.classList.add('default');
      const t = el('span', 'text');
      t.textContent = typeof d.name === 'string' ? d.name : d.id;
      const range = el('input');
      range.type = 'range';
      range.min = '0';
      range.max = '100';
      range.value = String(Math.round((typeof d.level === 'number' ? d.level : 1) * 100));
      range.setAttribute('aria-label', 'громкость ' + t.textContent);
      range.addEventListener('pointerdown', () => { dragging = d.id; });
      range.addEventListener('input', () => sendSound({ output: d.id, level: Number(range.value) / 100 }));
      range.addEventListener('change', () => {
        dragging = null;
        sendSound({ output: d.id, level: Number(range.value) / 100 });
      });
      const level = el('span', 'level');
      level.textContent = d.muted ? 'выкл' : range.value + '%';
      row.append(t, range, level);
      sound.appendChild(row);
    }
  }

  // ---- the shell's context menu and open dialog (modal while they show) ----
  function send(msg) {
    if (socket && socket.readyState === 1) socket.send(JSON.stringify(msg));
  }
  let shownMenu = '';
  function drawShellMenu(menu) {
    const text = menu && typeof menu === 'object' ? JSON.stringify(menu) : '';
    if (text === shownMenu) return;
    shownMenu = text;
    const old = document.getElementById('shell-menu-layer');
    if (old) old.remove();
    if (!text || typeof menu.x !== 'number' || typeof menu.y !== 'number') return;
    const layer = el('div');
    layer.id = 'shell-menu-layer';
    const box = el('div');
    box.id = 'shell-menu';
    box.setAttribute('role', 'menu');
    const deskBox = desk.getBoundingClientRect();
    box.style.left = (deskBox.left + (menu.x - origin.x) * scale) + 'px';
    box.style.top = (deskBox.top + (menu.y - origin.y) * scale) + 'px';
    box.dataset.x = String(menu.x);
    box.dataset.y = String(menu.y);
    for (const item of Array.isArray(menu.items) ? menu.items : []) {
      const b = el('button');
      b.type = 'button';
      b.setAttribute('role', 'menuitem');
      b.textContent = typeof item.text === 'string' ? item.text : '';
      b.dataset.item = String(item.id);
      b.addEventListener('click', (ev) => {
        ev.stopPropagation();
        send({ menu: { item: Number(item.id) } });
      });
      box.appendChild(b);
    }
    // A click anywhere else dismisses the menu, as on the desktop.
    layer.addEventListener('mousedown', (ev) => {
      if (ev.target === layer) send({ menu: { item: 0 } });
    });
    layer.appendChild(box);
    document.body.appendChild(layer);
  }
  let shownDialog = '';
  function drawOpenDialog(dialog) {
    const text = dialog && typeof dialog === 'object' ? JSON.stringify(dialog) : '';
    if (text === shownDialog) return;
    shownDialog = text;
    const old = document.getElementById('open-dialog-layer');
    if (old) old.remove();
    if (!text) return;
    const layer = el('div');
    layer.id = 'open-dialog-layer';
    const box = el('form');
    box.id = 'open-dialog';
    box.setAttribute('role', 'dialog');
    const title = el('div', 'title');
    title.textContent = typeof dialog.title === 'string' ? dialog.title : '';
    const types = el('select');
    types.name = 'types';
    for (const f of Array.isArray(dialog.filters) ? dialog.filters : []) {
      const o = el('option');
      o.textContent = `${f.name || ''} (${f.spec || ''})`;
      types.appendChild(o);
    }
    const path = el('input');
    path.name = 'path';
    path.type = 'text';
    path.placeholder = 'Путь к файлу';
    const ok = el('button');
    ok.type = 'submit';
    ok.textContent = 'Открыть';
    const cancel = el('button');
    cancel.type = 'button';
    cancel.textContent = 'Отмена';
    cancel.addEventListener('click', () => send({ dialog: { path: null } }));
    box.addEventListener('submit', (ev) => {
      ev.preventDefault();
      send({ dialog: { path: path.value ? path.value : null } });
    });
    const row = el('div', 'buttons');
    row.append(ok, cancel);
    box.append(title, types, path, row);
    layer.appendChild(box);
    document.body.appendChild(layer);
  }
  // The consent prompt of a program started as administrator: the whole screen dims, as the
  // secure desktop does, until the user answers "Да" or "Нет".
  let shownConsent = '';
  function drawConsent(consent) {
    const text = consent && typeof consent === 'object' ? JSON.stringify(consent) : '';
    if (text === shownConsent) return;
    shownConsent = text;
    const old = document.getElementById('consent-layer');
    if (old) old.remove();
    if (!text) return;
    const id = Number(consent.id);
    const answer = (yes) => send({ consent: { id, yes } });
    const layer = el('div');
    layer.id = 'consent-layer';
    const box = el('div');
    box.id = 'consent';
    box.setAttribute('role', 'alertdialog');
    box.setAttribute('aria-label', 'Контроль учётных записей');
    box.dataset.id = String(id);
    const head = el('div', 'head');
    head.textContent = 'Контроль учётных записей';
    const question = el('div', 'question');
    question.textContent = 'Разрешить этому приложению вносить изменения на вашем устройстве?';
    const program = el('div', 'program');
    const file = typeof consent.program === 'string' ? consent.program : '';
    program.textContent = file.split(/[\\/]/).pop() || file;
    const details = el('div', 'details');
    details.textContent = `${file} ${typeof consent.parameters === 'string' ? consent.parameters : ''}`;
    const yes = el('button', 'yes');
    yes.type = 'button';
    yes.textContent = 'Да';
    yes.addEventListener('click', () => answer(true));
    const no = el('button', 'no');
    no.type = 'button';
    no.textContent = 'Нет';
    no.addEventListener('click', () => answer(false));
    const row = el('div', 'buttons');
    row.append(yes, no);
    box.append(head, question, program, details, row);
    layer.appendChild(box);
    document.body.appendChild(layer);
    no.focus();
  }
  window.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Escape') return;
    if (shownConsent) send({ consent: { id: Number(JSON.parse(shownConsent).id), yes: false } });
    else if (shownMenu) send({ menu: { item: 0 } });
    else if (shownDialog) send({ dialog: { path: null } });
  });

  function drawTray(icons) {
    tray.replaceChildren();
    for (const icon of icons) {
      const wrap = el('div', 'icon');
      wrap.dataset.icon = String(icon.id);
      const button = el('button');
      button.type = 'button';
      button.title = icon.tip || '';
      button.textContent = (icon.tip || '•').slice(0, 1);
      button.setAttribute('aria-label', icon.tip || '');
      const menu = el('div', 'menu');
      menu.hidden = openMenu !== icon.id;
      for (const item of Array.isArray(icon.menu) ? icon.menu : []) {
        const b = el('button');
        b.type = 'button';
        b.textContent = item.text || '';
        b.dataset.item = String(item.id);
        b.disabled = !item.enabled;
        b.addEventListener('click', () => {
          openMenu = null;
          menu.hidden = true;
          if (socket && socket.readyState === 1)
            socket.send(JSON.stringify({ tray: { icon: icon.id, item: item.id } }));
        });
        menu.appendChild(b);
      }
      button.addEventListener('click', () => {
        openMenu = openMenu === icon.id ? null : icon.id;
        menu.hidden = openMenu !== icon.id;
      });
      wrap.append(menu, button);
      tray.appendChild(wrap);
    }
  }

  // A bar's islands change its window's region as its figures change width, about once a
  // second: only those clips are set again, since drawing the whole desk anew repaints it all.
  function unshaped(s) {
    const d = (s && s.desktop) || {};
    const windows = Array.isArray(d.windows)
      ? d.windows.map((w) => (w && typeof w === 'object' ? { ...w, region: null } : w))
      : d.windows;
    return JSON.stringify({ ...s, desktop: { ...d, change: null, windows } });
  }
  function reshape() {
    const boxes = new Map();
    for (const box of desk.querySelectorAll('.window')) boxes.set(box.dataset.handle, box);
    const windows = (state.desktop && state.desktop.windows) || [];
    for (const w of Array.isArray(windows) ? windows : []) {
      const box = w && isRect(w.rect) && boxes.get(String(w.handle));
      if (box) box.style.clipPath = Array.isArray(w.region) ? regionPath(w.region, w.rect) : '';
    }
  }

  // ---- connection ----
  function connect() {
    socket = new WebSocket(`ws://${location.host}/screen/ws?key=${encodeURIComponent(key)}`);
    socket.onopen = () => { status.textContent = ''; };
    socket.onmessage = (ev) => {
      let msg;
      try { msg = JSON.parse(ev.data); } catch (e) { return; }
      if (msg.state) {
        // The connection's first state is mostly the one the page came with: drawing it
        // again would only hold up the views' pages, which share this page's thread.
        if (ev.data !== drawnText) {
          const reshapeOnly = state !== null && unshaped(state) === unshaped(msg.state);
          state = msg.state;
          drawnText = ev.data;
          if (reshapeOnly) reshape(); else draw();
        }
        document.body.dataset.ready = 'true';
      } else if (typeof msg.reload === 'string') {
        const v = views.get(msg.reload);
        if (v && v.url) v.frame.src = v.url;
      }
    };
    socket.onclose = () => {
      status.textContent = 'Нет связи с программой';
      document.body.dataset.ready = 'false';
    };
  }
  window.addEventListener('resize', () => { shownMenu = ''; draw(); });
  connect();
  // The page comes with the desktop as it was when it was served: the views' frames start
  // loading now. The page counts as ready once the connection has brought its own state.
  const first = document.querySelector('meta[name="kelvane-screen-state"]');
  if (first) {
    try {
      const text = first.getAttribute('content') || '';
      const msg = JSON.parse(text);
      if (msg && msg.state) {
        state = msg.state;
        drawnText = text;
        draw();
      }
    } catch (e) { /* the connection's state follows */ }
  }
})();
