export function Editor() {
  return <section class="editor" aria-label="Editor" />;
}
