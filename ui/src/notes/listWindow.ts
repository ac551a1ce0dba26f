// Which rows of a long list are built: those in view plus a margin on each side, so that
// the page's work follows what is on screen, not how many notes there are. Rows are all one
// height (the row styles fix it); the rows left out are stood in for by the list's padding.

/** Rows built beyond each edge of the view. */
export const OVERSCAN = 4;
/** Without a layout to measure (the first render, tests), a row is taken as this tall... */
export const FALLBACK_PITCH = 60;
/** ...and the view as this tall. */
export const FALLBACK_VIEW = 800;

export interface RowWindow {
  /** First row built. */
  first: number;
  /** One past the last row built. */
  end: number;
}

/**
 * The rows to build for `count` rows of `pitch` pixels (row plus gap) in a view `view`
 * pixels tall scrolled to `scrollTop`; the scroll position is taken as the browser clamps it.
 */
export function rowWindow(count: number, pitch: number, scrollTop: number, view: number): RowWindow {
  const p = pitch > 0 ? pitch : FALLBACK_PITCH;
  const v = view > 0 ? view : FALLBACK_VIEW;
  const top = Math.max(0, Math.min(scrollTop, count * p - v));
  const first = Math.max(0, Math.floor(top / p) - OVERSCAN);
  const end = Math.min(count, Math.ceil((top + v) / p) + OVERSCAN);
  return { first: Math.min(first, end), end };
}

/**
 * The scroll position that shows row `index` whole while moving the view the least, or null
 * when it is already in view.
 */
export function scrollToShow(index: number, pitch: number, scrollTop: number, view: number): number | null {
  const p = pitch > 0 ? pitch : FALLBACK_PITCH;
  const v = view > 0 ? view : FALLBACK_VIEW;
  const top = index * p;
  if (top < scrollTop) return top;
  if (top + p > scrollTop + v) return Math.max(0, top + p - v);
  return null;
}
