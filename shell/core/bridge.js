// The native bridge, injected into the main frame before any script of the
// document runs. The page sees one frozen global, window.__tockwellBridge:
// invoke(cmd, args) -> Promise, listen(event, callback) -> Promise<unlisten>,
// convertFileSrc(path), and `platform` ("linux" or "windows").
//
// Every message is one JSON text (bridge.h has the format). Requests carry an
// id and answers are matched by id, so the same script runs over
//   - WebKit: requests of the application scheme (config.endpoint, which
//     only this script knows): "call" answers one request, "events" is held
//     by the shell until it has events and answers with a JSON array of them;
//   - WebView2 web messages: chrome.webview.postMessage(text); answers and
//     events come back as "message" events whose data is the text.
// The build replaces the configuration below with the shell's own values.
(function (config) {
  'use strict';

  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const pending = new Map(); // request id -> { resolve, reject }
  const listeners = new Map(); // event name -> Set of callbacks
  let nextId = 1;

  function errorText(reason) {
    if (typeof reason === 'string') return reason;
    if (reason && typeof reason.message === 'string') return reason.message;
    return String(reason);
  }

  function settle(id, settleWith) {
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    settleWith(entry);
  }

  // One message from the shell: an answer (by id) or an event (by name).
  function handle(message) {
    if (message === null || typeof message !== 'object') return;
    if (typeof message.id === 'number') {
      settle(message.id, (entry) => {
        if (message.ok === true) entry.resolve(message.value);
        else entry.reject(typeof message.error === 'string' ? message.error : 'The call failed.');
      });
    } else if (typeof message.event === 'string') {
      dispatch(message.event, message.payload);
    }
  }

  function parsed(text) {
    try {
      return typeof text === 'string' ? parse(text) : null;
    } catch (_) {
      return null;
    }
  }

  function receive(text) {
    handle(parsed(text));
  }

  // Requests to the shell over the application scheme. An events request
  // stays open until the shell has events, so the first one waits for the
  // document's load: an open request would hold the load from finishing.
  function openRequests(endpoint) {
    const request = window.fetch.bind(window);
    const readText = Function.prototype.call.bind(Response.prototype.text);
    const post = (what, body) =>
      request(endpoint + what, { method: 'POST', body: body, cache: 'no-store' }).then((response) =>
        readText(response).then((text) => ({ ok: response.ok, text: text })));
    const waitForEvents = () => {
      post('events', '').then((answer) => {
        const events = answer.ok ? parsed(answer.text) : null;
        if (!Array.isArray(events)) throw new Error('no events');
        for (const message of events) handle(message);
        waitForEvents();
      }).catch(() => setTimeout(waitForEvents, 1000));
    };
    if (document.readyState === 'complete') setTimeout(waitForEvents, 0);
    else window.addEventListener('load', () => setTimeout(waitForEvents, 0), { once: true });
    return (id, text) => {
      post('call', text).then((answer) => {
        // Not OK: the shell could not read the request at all, or is not
        // ready; the text says why.
        if (answer.ok) receive(answer.text);
        else settle(id, (entry) => entry.reject(answer.text || 'The call failed.'));
      }, (reason) => settle(id, (entry) => entry.reject(errorText(reason))));
    };
  }

  // Picks the transport once; nothing the page does later can redirect it.
  function openTransport() {
    if (typeof config.endpoint === 'string') {
      return typeof window.fetch === 'function' ? openRequests(config.endpoint) : null;
    }
    const webview = window.chrome && window.chrome.webview;
    if (webview && typeof webview.postMessage === 'function') {
      const post = webview.postMessage.bind(webview);
      webview.addEventListener('message', (event) => receive(event.data));
      return (_id, text) => post(text);
    }
    return null;
  }

  const send = openTransport();
  if (!send) return;

  function invoke(cmd, args) {
    const id = nextId++;
    let text;
    try {
      // The arguments cross as JSON: what the shell decodes is exactly what
      // JSON.stringify makes of them, whatever the value holds.
      text = stringify({ id: id, cmd: cmd, args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(errorText(error)); // cyclic values, BigInt
    }
    if (typeof text !== 'string') return Promise.reject('Invalid arguments.');
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        send(id, text);
      } catch (error) {
        settle(id, (entry) => entry.reject(errorText(error)));
      }
    });
  }

  function listen(event, callback) {
    if (typeof event !== 'string' || typeof callback !== 'function') {
      return Promise.reject('listen needs an event name and a callback.');
    }
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    // A wrapper per subscription, so the same callback can be listed twice
    // and each unlisten removes exactly its own entry.
    const entry = (message) => callback(message);
    set.add(entry);
    return Promise.resolve(() => {
      set.delete(entry);
    });
  }

  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry({ event: event, payload: payload === undefined ? null : payload });
      } catch (error) {
        // One failing listener must not keep the event from the others.
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  function convertFileSrc(path) {
    return config.localFilePrefix + encodeURIComponent(String(path));
  }

  const bridge = {
    invoke: invoke,
    listen: listen,
    convertFileSrc: convertFileSrc,
    platform: config.platform,
  };
  Object.freeze(bridge);
  Object.defineProperty(window, '__tockwellBridge', {
    value: bridge,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})(__TOCKWELL_BRIDGE_CONFIG__);
