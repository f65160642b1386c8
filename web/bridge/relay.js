// The shell's relay, run in an isolated script world of the top frame: page scripts and
// frames cannot see it or the message handler registered for it. It forwards page requests
// with the run's invocation key, its document's own random name and its document's address
// (read here, where page scripts cannot change what `location` says), and hands replies and
// pushes back to the page world. Pushes for another document are ignored. Replies and pushes
// travel to the web process over one connection, so they arrive in the order the shell sent
// them.
(() => {
  'use strict';
  const KEY = __LUMENOTE_INVOCATION_KEY__;
  const handler = window.webkit.messageHandlers.lumenote;
  const DOCUMENT = Array.from(crypto.getRandomValues(new Uint8Array(16)),
                              (b) => b.toString(16).padStart(2, '0')).join('');

  function dispatch(type, detail) {
    document.dispatchEvent(new CustomEvent(type, { detail }));
  }

  // A reply goes to the page as a MessageEvent: its data is the JSON text as the shell sent it,
  // its lastEventId which call it answers and how ("<id>:v" or "<id>:e"). The text travels
  // untouched, as the same string: joined to the call's id it would be copied whole (a reply can
  // be many megabytes) before the page could read it. A string crosses from this world to the
  // page's as it is; an object would be copied (structured clone).
  function answer(call, json) {
    document.dispatchEvent(new MessageEvent('lumenote:reply', { data: json, lastEventId: call }));
  }

  // Requests: "<id>:<request JSON text>", passed on as the page wrote it; the shell reads it.
  document.addEventListener('lumenote:request', (e) => {
    if (typeof e.detail !== 'string') return;
    const colon = e.detail.indexOf(':');
    const id = Number(e.detail.slice(0, colon));
    if (colon < 1 || !Number.isSafeInteger(id)) return;
    // Four parts a line each; the request text, last, is passed on as the page wrote it.
    const message = KEY + '\n' + DOCUMENT + '\n' + location.href + '\n' + e.detail.slice(colon + 1);
    // A value arrives as its JSON text, an error as a one-element array holding its JSON text.
    // The shell answers every call; anything else still settles the page's call.
    const settle = (reply) => {
      if (typeof reply === 'string') {
        answer(id + ':v', reply);
      } else if (Array.isArray(reply) && typeof reply[0] === 'string') {
        answer(id + ':e', reply[0]);
      } else {
        answer(id + ':e', JSON.stringify('the client did not answer the call'));
      }
    };
    handler.postMessage(message).then(settle, (error) => {
      answer(id + ':e', JSON.stringify(String(error)));
    });
  });

  Object.defineProperty(globalThis, '__lumenoteRelay', {
    value: Object.freeze({
      push: (documentName, json) => {
        if (documentName === DOCUMENT) dispatch('lumenote:push', json);
      },
    }),
  });
})();
