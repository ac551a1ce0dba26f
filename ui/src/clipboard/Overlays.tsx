/** The clipboard panel and the command palette. */
export function ClipboardOverlays() {
  return null;
}
