// The shell's script interface for plain pages in the web view host: the host adds this script
// to every view's documents when the program asks for it (the setup program and the
// uninstaller). It offers window.__KELVANE__ over chrome.webview, which carries the requests,
// the replies and the events; the view script before it names the window
// (window.__kelvaneWebView). The public part, the same as the browser host's, is
// host/page-api.js, put in at the build.
(function () {
  'use strict';
  var wv = window.chrome && window.chrome.webview;
  var me = window.__kelvaneWebView;
  if (!wv || !me || window.__KELVANE__) return;
  var nextId = 1;
  var pending = new Map();
  var listeners = new Map();
  function bytes(b64) {
    var s = atob(b64);
    var out = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out.buffer;
  }
  wv.addEventListener('message', function (ev) {
    var msg = ev.data;
    if (!msg || typeof msg !== 'object') return;
    if (typeof msg.id === 'number') {
      var p = pending.get(msg.id);
      if (!p) return;
      pending.delete(msg.id);
      if ('err' in msg) p.reject(msg.err);
      else if (typeof msg.bytes === 'string') p.resolve(bytes(msg.bytes));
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
    }
  });
  function invoke(cmd, args) {
    var id = nextId++;
    var frame;
    try {
      frame = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (err) {
      return Promise.reject(err);
    }
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      wv.postMessage(frame);
    });
  }
  var label = me.label;

  // kelvane:page-api
})();
