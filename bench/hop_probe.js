// Benchmark builds only, run in the relay's isolated world beside the relay: tells the page
// when a call passed through this world, so the benchmark can time each hop of a call. Its
// capturing listeners run before the relay's own (and before the page's) at the document.
// Each reply is followed, at once, by a "lumenote-bench:hop" event with
// {"request": <when the relay got the call>, "reply": <when the relay sent the answer>} in
// milliseconds of the wall clock (the page's performance.timeOrigin + performance.now()).
// Its listeners are there only while the page's root element carries data-lumenote-hops (a
// mutation observer adds and removes them), so the calls the benchmark times for its figures
// pay nothing for them; the page lets a task pass after setting the attribute.
(() => {
  const ATTRIBUTE = 'data-lumenote-hops';
  const now = () => performance.timeOrigin + performance.now();
  // By the call's event: the relay answers on the request's own event.
  const requests = new Map();
  const onRequest = (e) => {
    if (typeof e.detail !== 'string') return;
    requests.set(e, now());
  };
  const onReply = (e) => {
    const reply = now();
    const request = requests.get(e);
    requests.delete(e);
    document.dispatchEvent(new CustomEvent('lumenote-bench:hop', { detail: JSON.stringify({ request, reply }) }));
  };
  let listening = false;
  new MutationObserver(() => {
    const timing = document.documentElement !== null && document.documentElement.hasAttribute(ATTRIBUTE);
    if (timing === listening) return;
    listening = timing;
    const change = timing ? 'addEventListener' : 'removeEventListener';
    document[change]('lumenote:request', onRequest, true);
    document[change]('lumenote:value', onReply, true);
    if (!timing) requests.clear();
  }).observe(document, { attributes: true, attributeFilter: [ATTRIBUTE], subtree: true });
})();
