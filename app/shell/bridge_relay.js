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
    bridge.reply.connect(function (t, text) {
      if (t === token) window.dispatchEvent(new CustomEvent('kestrum:reply', { detail: text }));
    });
    bridge.channel.connect(function (t, text) {
      if (t === token) window.dispatchEvent(new CustomEvent('kestrum:channel', { detail: text }));
    });
    var pending = queued;
    queued = [];
    for (var i = 0; i < pending.length; i++) bridge.invoke(token, pending[i]);
    if (document.documentElement) markReady();
    else document.addEventListener('DOMContentLoaded', markReady, { once: true });
  });
})();
