// Injected into the app and into the summon floor alike, in a script world of its own.
// Reports "installed" as the page starts, "hidden" when the page goes hidden, "visible" when
// it is shown, and then "painted" after the first frame that has the focus in the editor (a
// task queued from a frame callback runs once that frame's rendering is done), or
// "unfocused: <why>" when no frame within 3 s has it.
(() => {
  // Each report ends with the page's own wall-clock time in ms, to set the page's timeline
  // against the key's without the wait for the receiving program's event loop.
  const post = (m) => window.webkit.messageHandlers.summonProbe.postMessage(`${m} @${(performance.timeOrigin + performance.now()).toFixed(3)}`);
  const describe = (el) => (el ? el.tagName.toLowerCase() + (el.className ? '.' + String(el.className).split(' ').join('.') : '') : 'none');
  let waiting = false;
  let deadline = 0;
  const check = () => {
    const el = document.activeElement;
    if (document.hasFocus() && el && el.classList && el.classList.contains('editor-textarea')) {
      waiting = false;
      setTimeout(() => post('painted'), 0);
      return;
    }
    if (performance.now() > deadline) {
      waiting = false;
      post('unfocused: ' + (document.hasFocus() ? 'focus on ' + describe(el) : 'the page has no focus'));
      return;
    }
    requestAnimationFrame(check);
  };
  post('installed');
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') {
      post('hidden');
      return;
    }
    if (waiting) return;
    post('visible');
    waiting = true;
    deadline = performance.now() + 3000;
    requestAnimationFrame(check);
  });
})();
