// Put into every view's page by the host, before the page's own scripts. On the virtual
// screen a view is a frame of the screen page, drawn at its monitor's scale by a CSS
// transform, so the page would see the screen page's pixel ratio. A web view on that monitor
// sees the monitor's scale: here devicePixelRatio and the resolution media queries of
// matchMedia answer it. The screen page keeps the scale on the frame (data-scale) and sends
// the frame a resize event when it changes.
(function () {
  'use strict';
  var frame = null;
  try {
    frame = window.frameElement;
  } catch (e) {
    frame = null;
  }
  if (!frame || !frame.dataset || frame.dataset.scale === undefined) return;
  var own =
    Object.getOwnPropertyDescriptor(window, 'devicePixelRatio') ||
    Object.getOwnPropertyDescriptor(Window.prototype, 'devicePixelRatio');
  function realRatio() {
    var r = own && own.get ? Number(own.get.call(window)) : 1;
    return r > 0 && isFinite(r) ? r : 1;
  }
  function scale() {
    var s = Number(frame.dataset.scale);
    return s > 0 && isFinite(s) ? s : 1;
  }
  Object.defineProperty(window, 'devicePixelRatio', { configurable: true, enumerable: true, get: scale });

  // The page's real resolution is the screen page's: a resolution asked about is moved by
  // the same factor, so the browser's own comparison gives the answer at the monitor's scale.
  var feature =
    /((?:min-|max-)?resolution\s*:\s*)([0-9]*\.?[0-9]+(?:e[+-]?[0-9]+)?)(dppx|dpi|dpcm|x)\b|((?:-webkit-)?(?:min-|max-)?device-pixel-ratio\s*:\s*)([0-9]*\.?[0-9]+)/gi;
  var realMatchMedia = window.matchMedia.bind(window);
  window.matchMedia = function (query) {
    var r = realRatio(), s = scale();
    var text = String(query).replace(feature, function (m, resolution, value, unit, ratio, ratioValue) {
      if (resolution) return resolution + (Number(value) * r) / s + unit;
      return ratio + (Number(ratioValue) * r) / s;
    });
    return realMatchMedia(text);
  };
})();
