// WebView2 has no reply channel: this gives the bridge script the channel it
// expects (window.webkit.messageHandlers.tockwell.postMessage returning a
// promise of the answer's JSON text) over chrome.webview. Each call carries
// an id; the shell posts back {id, ok, value | error} with that id, and
// events as {event, payload}. The host runs this, then the bridge script,
// then removes window.webkit again.
(function () {
  'use strict';

  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const stringify = JSON.stringify;
  const pending = new Map();  // id -> {resolve, reject}
  let nextId = 1;

  webview.addEventListener('message', (event) => {
    const message = event.data;
    if (message === null || typeof message !== 'object') return;
    if (typeof message.id === 'number') {
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (message.ok === true && typeof message.value === 'string') {
        call.resolve(message.value);
      } else {
        call.reject(typeof message.error === 'string' ? message.error : 'Invalid answer.');
      }
    } else if (typeof message.event === 'string') {
      const bridge = window.__tockwellBridge;
      if (bridge) bridge.__dispatch(message.event, stringify(message.payload));
    }
  });

  const channel = {
    postMessage(call) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve: resolve, reject: reject });
        post(stringify({ id: id, cmd: call.cmd, args: call.args }));
      });
    },
  };
  Object.defineProperty(window, 'webkit', {
    value: { messageHandlers: { tockwell: channel } },
    configurable: true,
  });
})();
