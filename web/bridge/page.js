// The page-side bridge, run in the top frame's page world before any page script.
// It offers `window.lumenote` and talks to the shell's relay (an isolated script world the page
// cannot see) through DOM events carrying JSON text. The relay adds the run's invocation key.
// The shell reads every request; one it cannot read (a string holding a lone surrogate, say)
// fails with a message, so every call settles.
(() => {
  'use strict';
  if (window.lumenote) return;

  const REQUEST = 'lumenote:request';
  const REPLY = 'lumenote:reply';
  const PUSH = 'lumenote:push';

  const pending = new Map();
  const channels = new Map();
  let nextCallId = 1;
  let nextChannelId = 1;

  function bytesToBase64(bytes) {
    let binary = '';
    const chunk = 0x8000;
    for (let i = 0; i < bytes.length; i += chunk) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    }
    return btoa(binary);
  }

  class Channel {
    constructor(onmessage) {
      this.id = nextChannelId++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.id, this);
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return { __channel: this.id };
    }
  }

  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      if (typeof command !== 'string') {
        reject('command name must be a string');
        return;
      }
      const id = nextCallId++;
      const request = { cmd: command };
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      if (ArrayBuffer.isView(args)) {
        request.bytes = bytesToBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      } else {
        request.args = args === undefined ? {} : args;
      }
      let text;
      try {
        text = JSON.stringify(request);
      } catch (error) {
        reject(String(error));
        return;
      }
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent(REQUEST, { detail: id + ':' + text }));
    });
  }

  // Events travel as channel messages {event, id, payload}; the returned function stops them.
  async function listen(event, handler) {
    const channel = new Channel((message) => handler(message));
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, handler: channel });
    } catch (error) {
      channel.close();
      throw error;
    }
    return async () => {
      channel.close();
      await invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload });
  }

  // Replies: a MessageEvent whose lastEventId names the call and how it ended ("<id>:v" or
  // "<id>:e") and whose data is the JSON text, parsed here once.
  document.addEventListener(REPLY, (e) => {
    const to = e.lastEventId;
    if (typeof to !== 'string' || typeof e.data !== 'string') return;
    const colon = to.indexOf(':');
    const id = Number(to.slice(0, colon));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let value;
    try {
      value = JSON.parse(e.data);
    } catch (error) {
      call.reject(String(error));
      return;
    }
    if (to.charAt(colon + 1) === 'v') call.resolve(value);
    else call.reject(value);
  });

  // Pushes: {"channel": id, "message": ...}.
  document.addEventListener(PUSH, (e) => {
    if (typeof e.detail !== 'string') return;
    let push;
    try {
      push = JSON.parse(e.detail);
    } catch {
      return;
    }
    const channel = channels.get(push.channel);
    if (!channel) return;
    try {
      channel.onmessage(push.message);
    } catch (error) {
      setTimeout(() => { throw error; });
    }
  });

  Object.defineProperty(window, 'lumenote', {
    value: Object.freeze({ invoke, Channel, listen, emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
