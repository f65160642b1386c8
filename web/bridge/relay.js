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

  // The first two of the message's four parts, the same for every call of this document.
  const PREFIX = KEY + '\n' + DOCUMENT + '\n';

  function dispatch(type, detail) {
    document.dispatchEvent(new CustomEvent(type, { detail }));
  }

  // A reply goes back on the call's own request event, made again a "lumenote:value" or
  // "lumenote:error" event whose detail is the JSON text as the shell sent it: the page knows
  // the call by its event, so no event, name or joined text is made per reply. The text travels
  // untouched, as the same string (a reply can be many megabytes): a string crosses from this
  // world to the page's as it is, an object would be copied (structured clone).
  function answer(e, type, json) {
    e.initCustomEvent(type, false, false, json);
    try {
      document.dispatchEvent(e);
    } catch {
      // The page is dispatching the event itself at this moment: its call was the page's own.
    }
  }

  // Requests: a CustomEvent whose detail is the request's JSON text, passed on as the page
  // wrote it; the shell reads it.
  document.addEventListener('lumenote:request', (e) => {
    const request = e.detail;
    if (typeof request !== 'string') return;
    // Four parts a line each; the request text, last, is passed on as the page wrote it.
    const message = PREFIX + location.href + '\n' + request;
    // A value arrives as its JSON text, an error as a one-element array holding its JSON text.
    // The shell answers every call; anything else still settles the page's call.
    handler.postMessage(message).then((reply) => {
      if (typeof reply === 'string') {
        answer(e, 'lumenote:value', reply);
      } else if (Array.isArray(reply) && typeof reply[0] === 'string') {
        answer(e, 'lumenote:error', reply[0]);
      } else {
        answer(e, 'lumenote:error', JSON.stringify('the client did not answer the call'));
      }
    }, (error) => {
      answer(e, 'lumenote:error', JSON.stringify(String(error)));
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
