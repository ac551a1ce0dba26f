import { effect } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { openExternal } from '../platform';
import { PreviewRenderer, handlePreviewClick } from './previewRenderer';
import { content } from './state';

// After an edit the preview catches up within this time; a key press is painted first.
const CATCH_UP_MS = 150;

export function Preview() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const renderer = new PreviewRenderer(ref.current!);
    let timer: ReturnType<typeof setTimeout> | null = null;
    let first = true;
    const stop = effect(() => {
      void content.value; // the only thing the preview follows
      if (first) {
        first = false;
        renderer.update(content.peek());
        return;
      }
      if (timer === null)
        timer = setTimeout(() => {
          timer = null;
          renderer.update(content.peek());
        }, CATCH_UP_MS);
    });
    return () => {
      stop();
      if (timer !== null) clearTimeout(timer);
      renderer.dispose();
    };
  }, []);
  const onLink = (e: MouseEvent) => handlePreviewClick(e, openExternal);
  return (
    <div
      ref={ref}
      class="markdown-preview selectable"
      aria-label="Preview"
      onClick={onLink}
      onAuxClick={onLink}
      onSubmit={(e) => e.preventDefault()}
    />
  );
}
