// The native bridge, injected into the main frame before any script of the
// document runs. The page sees one frozen global, window.__tockwellBridge.
// Commands travel as WebKit script messages with reply; events arrive through
// __dispatch, which the shell calls with the event name and the payload as
// JSON text.
(function () {
  'use strict';

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tockwell;
  if (!channel) return;
  // Bound now, so that nothing the page does later can redirect the calls.
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const listeners = new Map();  // event name -> Set of callbacks

  // WebKit rejects with an Error carrying our text; the page gets the text.
  function errorText(reason) {
    if (typeof reason === 'string') return reason;
    if (reason && typeof reason.message === 'string') return reason.message;
    return String(reason);
  }

  function invoke(cmd, args) {
    // The arguments cross as JSON text: what the shell decodes is exactly
    // what JSON.stringify makes of them, whatever the value holds.
    let sent;
    try {
      const json = stringify(args === undefined ? {} : args);
      if (typeof json !== 'string') return Promise.reject('Invalid arguments.');
      sent = post({ cmd: cmd, args: json });
    } catch (error) {
      // Cyclic values, BigInt.
      return Promise.reject(errorText(error));
    }
    // The answer is JSON text too: WebKit's own value transfer does not keep
    // the order of an object's members, the text does.
    return Promise.resolve(sent).then(
      (json) => {
        try {
          return parse(json);
        } catch (_) {
          return Promise.reject('The answer is not valid JSON.');
        }
      },
      (reason) => Promise.reject(errorText(reason)),
    );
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

  function dispatch(event, payloadJson) {
    const set = listeners.get(event);
    if (!set) return;
    let payload = null;
    try {
      payload = parse(payloadJson);
    } catch (_) {
      return;
    }
    for (const entry of Array.from(set)) {
      try {
        entry({ event: event, payload: payload });
      } catch (error) {
        // One failing listener must not keep the event from the others.
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  function convertFileSrc(path) {
    return 'asset://localhost/' + encodeURIComponent(String(path));
  }

  const bridge = { invoke: invoke, listen: listen, convertFileSrc: convertFileSrc };
  // The shell's entry for events; not part of what the page uses.
  Object.defineProperty(bridge, '__dispatch', { value: dispatch, enumerable: false });
  Object.freeze(bridge);
  Object.defineProperty(window, '__tockwellBridge', {
    value: bridge,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
