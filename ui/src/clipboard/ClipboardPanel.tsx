import { useEffect, useRef } from 'preact/hooks';
import { Dialog } from '../components/Dialog';
import { showClipboard } from '../state';
import { clipboardHistory, insertClipboardText, selectedClipIdx } from './actions';
import { moveSelection } from './palette';
import { useListKeys } from './listKeys';

/** The clipboard history: a click (or Enter on the highlighted entry) puts the text into the note. */
export function ClipboardPanel() {
  const list = useRef<HTMLUListElement>(null);
  const entries = clipboardHistory.value;
  const selected = selectedClipIdx.value;

  useListKeys((key) => {
    const count = clipboardHistory.value.length;
    if (key === 'Enter') {
      const entry = clipboardHistory.value[selectedClipIdx.value];
      if (entry) insertClipboardText(entry.text);
    } else {
      selectedClipIdx.value = moveSelection(selectedClipIdx.value, key === 'ArrowDown' ? 1 : -1, count);
    }
  });

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [selected]);

  return (
    <Dialog
      id="clipboard-panel"
      title="📋 Clipboard History Capsule"
      headerExtra={<span class="overlay-badge">Esc to close</span>}
      bodyClass="clip-body"
      onBackdrop={() => (showClipboard.value = false)}
    >
      {entries.length === 0 ? (
        <p class="clip-empty">Clipboard history is empty. Copy text anywhere in your desktop!</p>
      ) : (
        <ul class="clip-list" role="listbox" aria-label="Clipboard history" ref={list}>
          {entries.map((entry, i) => (
            <li
              key={`${i}:${entry.text}`}
              class={`clip-item${i === selected ? ' selected' : ''}`}
              role="option"
              aria-selected={i === selected}
              // Keeps the editor's focus and selection, where the text is going.
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => insertClipboardText(entry.text)}
            >
              {entry.text}
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}
