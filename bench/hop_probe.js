// Benchmark builds only, run in the relay's isolated world beside the relay: tells the page
// when a call passed through this world, so the benchmark can time each hop of a call. Its
// capturing listeners run before the relay's own (and before the page's) at the document.
// Each reply is followed, at once, by a "lumenote-bench:hop" event with
// {"request": <when the relay got the call>, "reply": <when the relay sent the answer>} in
// milliseconds of the wall clock (the page's performance.timeOrigin + performance.now()).
// It does its work only while the page's root element carries data-lumenote-hops, so the
// calls the benchmark times for its figures pay for one attribute lookup and nothing more.
(() => {
  const now = () => performance.timeOrigin + performance.now();
  const timing = () => document.documentElement !== null && document.documentElement.hasAttribute('data-lumenote-hops');
  const requests = new Map();
  document.addEventListener('lumenote:request', (e) => {
    if (!timing() || typeof e.detail !== 'string') return;
    requests.set(e.detail.slice(0, e.detail.indexOf(':')), now());
  }, true);
  document.addEventListener('lumenote:reply', (e) => {
    if (!timing()) return;
    const reply = now();
    const id = e.lastEventId.slice(0, e.lastEventId.indexOf(':'));
    const request = requests.get(id);
    requests.delete(id);
    document.dispatchEvent(new CustomEvent('lumenote-bench:hop', { detail: JSON.stringify({ request, reply }) }));
  }, true);
})();
