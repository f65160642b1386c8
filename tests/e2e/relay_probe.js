// Test builds only: lets a test page post a raw message (with any key) to the shell's handler
// from the relay's isolated world, and see what comes back ("undefined" when unanswered).
(() => {
  const handler = window.webkit.messageHandlers.lumenote;
  document.addEventListener('lumenote-test:raw', (e) => {
    handler.postMessage(String(e.detail)).then(
      (reply) => document.dispatchEvent(new CustomEvent('lumenote-test:raw-reply', { detail: String(reply) })),
      (error) => document.dispatchEvent(new CustomEvent('lumenote-test:raw-reply', { detail: 'error ' + error })));
  });
})();
