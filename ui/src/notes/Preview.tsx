import { effect } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { openExternal } from '../platform';
import { PreviewRenderer, handlePreviewClick } from './previewRenderer';
import { content } from './state';

// After an edit the preview catches up within this time; a key press is painted first.
const CATCH_UP_MS = 150;

/**
 * Runs `fn` once the next frame is painted, so that a key press that came in meanwhile is on
 * screen before the preview's work (and the frame that paints it) gets in its way.
 */
function afterPaint(fn: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const frame = requestAnimationFrame(() => (timer = setTimeout(fn, 0)));
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
  };
}

export function Preview() {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const renderer = new PreviewRenderer(ref.current!);
    let cancel: (() => void) | null = null;
    let first = true;
    const stop = effect(() => {
      void content.value; // the only thing the preview follows
      if (first) {
        first = false;
        renderer.update(content.peek());
        return;
      }
      if (cancel !== null) return;
      const timer = setTimeout(() => {
        cancel = afterPaint(() => {
          cancel = null;
          renderer.update(content.peek());
        });
      }, CATCH_UP_MS);
      cancel = () => clearTimeout(timer);
    });
    return () => {
      stop();
      cancel?.();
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
