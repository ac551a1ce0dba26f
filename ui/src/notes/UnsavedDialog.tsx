export function UnsavedDialog() {
  return null;
}
