// The shell's script interface for plain pages (no bundler, no modules): the host puts this
// script into a view's page, right after the bridge meta element, when the program asks for
// it. It offers window.__KELVANE__:
//   core.invoke(cmd, args)        a request; resolves with the reply, rejects with the error text
//   event.listen(name, handler)   resolves with a function that stops listening
//   window.getCurrentWindow()     { label, show, minimize, close, startDragging, ... }
// and makes every element marked data-kelvane-drag-region move the window (a double click
// toggles maximise, which the shell ignores for a window that cannot be maximised). That
// public part is the web view host's too: it is host/page-api.js, put in at the build.
(function () {
  'use strict';
  var meta = document.querySelector('meta[name="kelvane-bridge"]');
  var config = null;
  try {
    config = meta ? JSON.parse(meta.getAttribute('content') || '') : null;
  } catch (e) {
    config = null;
  }
  if (!config || typeof config.token !== 'string') return;

  var CLOSED = 'the connection to the program is closed';
  var scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  var ws = new WebSocket(
    scheme + '//' + location.host + '/bridge?view=' + encodeURIComponent(config.token) + '&page=' + config.page,
  );
  ws.binaryType = 'arraybuffer';
  var open = false;
  var closed = false;
  var loaded = false;
  var queued = [];
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();

  function sendLoaded() {
    if (open && loaded && !closed) ws.send('{"loaded":true}');
  }
  ws.onopen = function () {
    open = true;
    queued.splice(0).forEach(function (f) {
      ws.send(f);
    });
    sendLoaded();
  };
  ws.onclose = function () {
    closed = true;
    open = false;
    var left = Array.from(pending.values());
    pending.clear();
    left.forEach(function (p) {
      p.reject(CLOSED);
    });
  };
  ws.onerror = function () {};
  ws.onmessage = function (ev) {
    if (typeof ev.data !== 'string') {
      // A bytes reply: u32le header length, {"id"}, the bytes.
      var buf = ev.data;
      if (!(buf instanceof ArrayBuffer) || buf.byteLength < 4) return;
      var len = new DataView(buf).getUint32(0, true);
      var head;
      try {
        head = JSON.parse(new TextDecoder().decode(new Uint8Array(buf, 4, len)));
      } catch (e) {
        return;
      }
      var bp = pending.get(head.id);
      if (!bp) return;
      pending.delete(head.id);
      bp.resolve(buf.slice(4 + len));
      return;
    }
    var msg;
    try {
      msg = JSON.parse(ev.data);
    } catch (e) {
      return;
    }
    if (typeof msg.id === 'number') {
      var p = pending.get(msg.id);
      if (!p) return;
      pending.delete(msg.id);
      if ('err' in msg) p.reject(msg.err);
      else p.resolve(msg.ok);
    } else if (typeof msg.event === 'string') {
      var set = listeners.get(msg.event);
      if (!set) return;
      Array.from(set).forEach(function (h) {
        try {
          h({ event: msg.event, payload: msg.payload });
        } catch (err) {
          console.error(err);
        }
      });
    } else if (msg.reload === true) {
      location.reload();
    }
  };

  if (document.readyState === 'complete') loaded = true;
  else
    window.addEventListener(
      'load',
      function () {
        loaded = true;
        sendLoaded();
      },
      { once: true },
    );

  function invoke(cmd, args) {
    if (closed) return Promise.reject(CLOSED);
    var id = nextId++;
    var frame;
    try {
      frame = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (err) {
      return Promise.reject(err);
    }
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      if (open) ws.send(frame);
      else queued.push(frame);
    });
  }

  var label = config.label;

  // kelvane:page-api
})();
