/** The About and Help dialogs. */
export function InfoDialogs() {
  return null;
}
