// Opens links meant for a new window (target "_blank") with the system:
// http(s), mailto and tel addresses only. Other links are left to the page.
(function () {
  'use strict';
  if (window.top !== window) return;
  if (location.protocol !== 'kestrum:' || location.host !== 'app') return;
  var next = 1;

  function onClick(e) {
    var el = e.target;
    while (el && !(el.tagName && el.tagName.toUpperCase() === 'A')) el = el.parentElement;
    if (!el) return;
    var href = el.href;
    if (typeof href !== 'string' || href === '') return;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    if (el.target !== '_blank') return;
    e.preventDefault();
    var call = { callId: 'shell-open-' + next++, cmd: 'plugin:shell|open', args: { path: href } };
    window.dispatchEvent(new CustomEvent('kestrum:invoke', { detail: JSON.stringify(call) }));
  }

  function attach() {
    document.body.addEventListener('click', onClick);
  }

  if (document.readyState === 'interactive' || document.readyState === 'complete') attach();
  else document.addEventListener('DOMContentLoaded', attach, { once: true });
})();
