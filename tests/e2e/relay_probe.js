// Test builds only, run in the relay's isolated world. SERVICE is prepended by the client.
// - "lumenote-test:raw" events post a raw message (the event's detail, as text, with any key)
//   to the shell's handler and answer with "lumenote-test:raw-reply" ("undefined" when the
//   shell did not answer).
// - "lumenote-test:raw-with-key" events do the same with the run's own key in front, unchanged
//   or with one byte changed, the detail being "<none|first|middle|last>\n<the other parts>".
//   The key is read off the relay's first message, so the page must have made a call before.
// - On the shell's own pages, which forward at once, it calls desktop_runtime_info through the
//   bridge and reports the outcome to the test service with a beacon; the page's forwarding
//   waits until the service has that report (GET /hold?token=...).
// - On the load-failure page it reports the page (its heading and button) to the test's plain
//   server beside the service (the service itself is away then), and puts the keyboard focus
//   on the button, which the test then presses.
(() => {
  const handler = window.webkit.messageHandlers.lumenote;
  const answer = (detail) => document.dispatchEvent(new CustomEvent('lumenote-test:raw-reply', { detail }));
  const post = (text) => handler.postMessage(text).then((reply) => answer(String(reply)), (error) => answer('error ' + error));
  document.addEventListener('lumenote-test:raw', (e) => post(String(e.detail)));

  // The relay's key, as its messages carry it; the relay looks postMessage up on each call.
  let key = null;
  const relayed = handler.postMessage;
  handler.postMessage = function (message) {
    if (key === null && typeof message === 'string') key = message.slice(0, message.indexOf('\n'));
    return relayed.call(this, message);
  };
  document.addEventListener('lumenote-test:raw-with-key', (e) => {
    const text = String(e.detail);
    const where = text.slice(0, text.indexOf('\n'));
    const rest = text.slice(where.length + 1);
    if (key === null) return answer('no key seen yet');
    const at = { none: -1, first: 0, middle: key.length >> 1, last: key.length - 1 }[where];
    if (at === undefined) return answer('no such place in the key: ' + where);
    const changed = at < 0 ? key : key.slice(0, at) + (key[at] === '0' ? '1' : '0') + key.slice(at + 1);
    post(changed + '\n' + rest);
  });

  if (location.protocol === 'lumenote:') {
    // The page forwards itself (a zero-second refresh) once its load has finished, and a reply
    // for a replaced document is dropped. An image held by the test service until the beacon
    // has arrived there keeps the load, and so the refresh, waiting for it.
    const token = Array.from(crypto.getRandomValues(new Uint8Array(8)), (b) => b.toString(16)).join('');
    const hold = new Image();
    hold.src = SERVICE + '/hold?token=' + token;
    const request = new CustomEvent('lumenote:request', { detail: JSON.stringify({ cmd: 'desktop_runtime_info', args: {} }) });
    const heard = (e) => {
      if (e !== request) return;
      const how = e.type === 'lumenote:value' ? 'v' : 'e';
      navigator.sendBeacon(SERVICE + '/report', JSON.stringify({ ownPage: location.href, reply: how + e.detail, token }));
    };
    document.addEventListener('lumenote:value', heard);
    document.addEventListener('lumenote:error', heard);
    document.dispatchEvent(request);
  }

  document.addEventListener('DOMContentLoaded', () => {
    const retry = document.getElementById('retry');
    if (!retry) return;
    retry.focus();
    const service = new URL(SERVICE);
    const plain = 'http://' + service.hostname + ':' + (Number(service.port) + 1);
    navigator.sendBeacon(plain + '/report', JSON.stringify({
      heading: document.querySelector('h1').textContent,
      button: retry.textContent,
      focused: document.activeElement && document.activeElement.id,
    }));
  });
})();
