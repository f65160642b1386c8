// The page-side bridge, run in the top frame's page world before any page script.
// It offers `window.lumenote` and talks to the shell's relay (an isolated script world the page
// cannot see) through DOM events carrying JSON text. The relay adds the run's invocation key.
// The shell reads every request; one it cannot read (a string holding a lone surrogate, say)
// fails with a message, so every call settles.
(() => {
  'use strict';
  if (window.lumenote) return;

  const REQUEST = 'lumenote:request';
  const VALUE = 'lumenote:value';
  const ERROR = 'lumenote:error';
  const PUSH = 'lumenote:push';

  // The calls in flight, by their request event: the relay answers a call on that same event.
  const pending = new Map();
  const channels = new Map();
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
      const event = new CustomEvent(REQUEST, { detail: text });
      pending.set(event, { resolve, reject });
      document.dispatchEvent(event);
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

  // Replies: the call's own request event comes back as a "lumenote:value" or "lumenote:error"
  // event whose detail is the reply's JSON text, parsed here once. No new event or name is
  // made for a reply.
  function settle(e, succeeded) {
    const call = pending.get(e);
    const text = e.detail;
    if (call === undefined || typeof text !== 'string') return;
    pending.delete(e);
    let value;
    try {
      value = JSON.parse(text);
    } catch (error) {
      call.reject(String(error));
      return;
    }
    if (succeeded) call.resolve(value);
    else call.reject(value);
  }
  document.addEventListener(VALUE, (e) => settle(e, true));
  document.addEventListener(ERROR, (e) => settle(e, false));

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
