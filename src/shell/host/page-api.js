// The public part of the shell's script interface for plain pages, the same for every host:
// each host's page script has it put in at build time where its line "// kelvane:page-api"
// stands, inside the script's function, after the script has defined
//   invoke(cmd, args)   a request; resolves with the reply, rejects with the error text
//   label               the window's label
//   listeners           a Map from an event's name to the Set of its handlers, which the
//                       script calls with { event, payload } when the event comes
// This header, up to the first empty line, stays out of the pages.

// Handlers get { event, payload }.
function listen(name, handler) {
  var set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  var entry = function (e) {
    handler(e);
  };
  set.add(entry);
  return Promise.resolve(function () {
    var s = listeners.get(name);
    if (!s) return;
    s.delete(entry);
    if (s.size === 0) listeners.delete(name);
  });
}

function windowOp(name) {
  return function () {
    return invoke('plugin:window|' + name, {}).then(function () {});
  };
}
var current = Object.freeze({
  label: label,
  show: windowOp('show'),
  hide: windowOp('hide'),
  minimize: windowOp('minimize'),
  close: windowOp('close'),
  setFocus: windowOp('set_focus'),
  startDragging: windowOp('start_dragging'),
  toggleMaximize: windowOp('toggle_maximize'),
});

// A double click in a drag region toggles maximise, which the shell ignores for a window
// that cannot be maximised.
document.addEventListener('mousedown', function (e) {
  if (e.button !== 0) return;
  var target = e.target instanceof Element ? e.target : null;
  var region = target && target.closest('[data-kelvane-drag-region]');
  if (!region) return;
  // Controls inside the region keep their own clicks.
  if (target.closest('button, a, input, select, textarea, [data-kelvane-no-drag]')) return;
  e.preventDefault();
  if (e.detail === 2) invoke('plugin:window|internal_toggle_maximize', {}).catch(function () {});
  else invoke('plugin:window|start_dragging', {}).catch(function () {});
});

window.__KELVANE__ = Object.freeze({
  core: Object.freeze({ invoke: invoke }),
  event: Object.freeze({ listen: listen }),
  window: Object.freeze({
    getCurrentWindow: function () {
      return current;
    },
  }),
});
