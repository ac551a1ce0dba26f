// The page answers every quit request by writing the open note and sending confirm_quit,
// which ends the process. A test that wants to watch a quit request (or the close button)
// without losing the app holds confirm_quit back inside the page first.

/** From now on the page's confirm_quit calls are kept in the page instead of being sent. */
export function holdConfirmQuit(app) {
  return app.exec(`if (!window.__quitHold) {
    window.__quitHold = { held: [], released: false };
    window.addEventListener('quobe-invoke', (e) => {
      const h = window.__quitHold;
      if (h.released || JSON.parse(e.detail).cmd !== 'confirm_quit') return;
      e.stopImmediatePropagation();
      h.held.push(e.detail);
    }, true);
  }`);
}

/** How many confirm_quit calls the page has made while held. */
export function heldConfirmQuits(app) {
  return app.exec('return window.__quitHold ? window.__quitHold.held.length : 0');
}

/** Sends the first held confirm_quit on: the process ends. */
export function releaseConfirmQuit(app) {
  return app
    .exec(`const h = window.__quitHold; h.released = true;
      if (h.held.length) document.dispatchEvent(new CustomEvent('quobe-invoke', {detail: h.held[0]}));`)
    .catch(() => {}); // the process may end before the driver answers
}
