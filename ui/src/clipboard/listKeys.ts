import { useEffect, useRef } from 'preact/hooks';
import { dom } from '../dom';

export type ListKey = 'ArrowUp' | 'ArrowDown' | 'Enter';

/**
 * Up, Down and Enter for an open overlay, wherever the focus is (the editor keeps it while the
 * clipboard panel is open), taken before the focused element sees them.
 */
export function useListKeys(onKey: (key: ListKey) => void): void {
  const handler = useRef(onKey);
  handler.current = onKey;
  useEffect(() => {
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.isComposing || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
      if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown' && e.key !== 'Enter') return;
      e.preventDefault();
      e.stopPropagation();
      handler.current(e.key);
    };
    dom.listen('keydown', onKeyDown as EventListener, true);
    return () => dom.unlisten('keydown', onKeyDown as EventListener, true);
  }, []);
}
