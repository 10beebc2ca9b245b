// Relay between the page and the native bridge. Runs in an isolated script
// world of the app's own main frame, where the web channel transport lives;
// the page itself never sees the transport. Page and relay share only DOM
// events whose detail is JSON text.
(function () {
  'use strict';
  if (window.top !== window) return;
  if (location.protocol !== 'kestrum:' || location.host !== 'app') return;
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;

  // Names this document: answers meant for an earlier document of the same
  // page (before a reload) are dropped.
  var bytes = new Uint32Array(4);
  crypto.getRandomValues(bytes);
  var token = Array.prototype.map.call(bytes, function (b) { return b.toString(16); }).join('-');

  var bridge = null;
  var queued = [];

  window.addEventListener('kestrum:invoke', function (ev) {
    var detail = ev.detail;
    if (typeof detail !== 'string') return;
    if (bridge) bridge.invoke(token, detail);
    else queued.push(detail);
  });

  function markReady() {
    // A timeline mark, so start-up can be measured from inside the page.
    if (typeof performance !== 'undefined' && performance.mark) performance.mark('kestrum-bridge-ready');
    document.documentElement.dataset.kestrumBridge = 'ready';
  }

  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.kestrum;
    // Everything the native side queued since its last delivery, oldest
    // first; each item is a mark ('r' a reply, 'c' a channel message) and
    // the JSON text that becomes the event's detail.
    bridge.deliver.connect(function (t, items) {
      if (t !== token) return;
      for (var i = 0; i < items.length; i++) {
        var item = items[i];
        if (typeof item !== 'string') continue;
        var mark = item.charAt(0);
        var name = mark === 'r' ? 'kestrum:reply' : mark === 'c' ? 'kestrum:channel' : null;
        if (name) window.dispatchEvent(new CustomEvent(name, { detail: item.slice(1) }));
      }
    });
    var pending = queued;
    queued = [];
    for (var i = 0; i < pending.length; i++) bridge.invoke(token, pending[i]);
    if (document.documentElement) markReady();
    else document.addEventListener('DOMContentLoaded', markReady, { once: true });
  });
})();
