import { useEffect, useRef } from 'preact/hooks';
import { showPalette } from '../state';
import { paletteQuery, runPaletteAction, selectedPaletteIdx } from './actions';
import { filterPalette, moveSelection } from './palette';
import { useListKeys } from './listKeys';
import { dom } from '../dom';

/** The command palette: a search field over the filtered actions. */
export function CommandPalette() {
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const rows = filterPalette(paletteQuery.value);
  const selected = selectedPaletteIdx.value;

  useEffect(() => {
    const before = dom.activeElement();
    const input = field.current!;
    input.focus();
    return () => {
      // Focus goes back where it was (the editor, when opened from the menu while typing).
      const now = dom.activeElement();
      if (before instanceof HTMLElement && before.isConnected && (now === input || now === dom.body())) before.focus();
    };
  }, []);

  useListKeys((key) => {
    const listed = filterPalette(paletteQuery.value);
    if (key === 'Enter') {
      const row = listed[selectedPaletteIdx.value];
      if (row) void runPaletteAction(row.name);
    } else {
      selectedPaletteIdx.value = moveSelection(selectedPaletteIdx.value, key === 'ArrowDown' ? 1 : -1, listed.length);
    }
  });

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [selected]);

  return (
    <div class="backdrop" onMouseDown={(e) => e.target === e.currentTarget && (showPalette.value = false)}>
      <div id="command-palette" class="panel palette" role="dialog" aria-modal="true" aria-label="Command palette">
        <input
          ref={field}
          class="palette-search"
          type="text"
          placeholder="Type a notepad action command..."
          aria-label="Search actions"
          spellcheck={false}
          value={paletteQuery.value}
          onInput={(e) => {
            paletteQuery.value = e.currentTarget.value;
            selectedPaletteIdx.value = 0;
          }}
          onKeyDown={(e) => {
            // The frame leaves Ctrl+P in text fields alone; in this field it is the toggle key.
            if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'p') {
              e.preventDefault();
              showPalette.value = false;
            }
          }}
        />
        <ul class="palette-list" role="listbox" aria-label="Actions" ref={list}>
          {rows.map((row, i) => (
            <li
              key={row.name}
              class={`palette-row${i === selected ? ' selected' : ''}`}
              role="option"
              aria-selected={i === selected}
              onClick={() => void runPaletteAction(row.name)}
            >
              <div class="palette-text">
                <div class="palette-name">{row.name}</div>
                <div class="palette-desc">{row.desc}</div>
              </div>
              {row.shortcut !== null && <span class="overlay-badge">{row.shortcut}</span>}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
