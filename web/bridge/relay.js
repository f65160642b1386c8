// The shell's relay, run in an isolated script world of the top frame: page scripts and
// frames cannot see it or the message handler registered for it. It forwards page requests
// with the run's invocation key, and hands replies and pushes back to the page world. Replies
// and pushes travel to the web process over one connection, so they arrive in the order the
// shell sent them.
(() => {
  'use strict';
  const KEY = __LUMENOTE_INVOCATION_KEY__;
  const handler = window.webkit.messageHandlers.lumenote;

  function dispatch(type, detail) {
    document.dispatchEvent(new CustomEvent(type, { detail }));
  }

  document.addEventListener('lumenote:request', (e) => {
    if (typeof e.detail !== 'string') return;
    let request;
    try {
      request = JSON.parse(e.detail);
    } catch {
      return;
    }
    if (!request || typeof request.id !== 'number') return;
    const message = { key: KEY, cmd: request.cmd };
    if ('bytes' in request) message.bytes = request.bytes;
    else message.args = request.args;
    // A value arrives as its JSON text, an error as a one-element array holding its JSON text;
    // a dropped call resolves to nothing and stays unanswered.
    handler.postMessage(JSON.stringify(message)).then((reply) => {
      if (typeof reply === 'string') {
        dispatch('lumenote:reply', request.id + ':v' + reply);
      } else if (Array.isArray(reply) && typeof reply[0] === 'string') {
        dispatch('lumenote:reply', request.id + ':e' + reply[0]);
      }
    }, () => {});
  });

  Object.defineProperty(globalThis, '__lumenoteRelay', {
    value: Object.freeze({ push: (json) => dispatch('lumenote:push', json) }),
  });
})();
