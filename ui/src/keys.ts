// The window-wide key handler: one listener on the document, checks in a fixed order,
// the first that matches acts.
import { isLinuxDesktop, activeTab, showClipboard, showHelp, showPalette } from './state';
import { createNewDraft, saveNoteNow } from './notes/actions';
import { isEphemeral } from './notes/state';
import { loadClipboardHistory, paletteQuery, selectedClipIdx, selectedPaletteIdx } from './clipboard/actions';

// Inputs that take no typed text: Ctrl+P on them still opens the palette.
const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

function fromTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement) return !NON_TEXT_INPUTS.has(target.type);
  return target instanceof HTMLTextAreaElement || target.isContentEditable;
}

export function handleKey(e: KeyboardEvent): void {
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;

  if (key === 'F1' && isLinuxDesktop.value) {
    e.preventDefault();
    showHelp.value = true;
    return;
  }
  if (key === 'Escape') {
    showClipboard.value = false;
    showPalette.value = false;
    return;
  }
  if (ctrl && !e.shiftKey && key === 's') {
    e.preventDefault();
    e.stopPropagation();
    if (activeTab.value !== 'secrets') void saveNoteNow({ promoteToSaved: isEphemeral.value });
    return;
  }
  if (ctrl && !e.shiftKey && key === 'n') {
    e.preventDefault();
    e.stopPropagation();
    if (activeTab.value !== 'secrets') void createNewDraft();
    return;
  }
  if (ctrl && key === 'p' && !fromTextField(e.target)) {
    e.preventDefault();
    paletteQuery.value = '';
    selectedPaletteIdx.value = 0;
    showPalette.value = !showPalette.value;
    showClipboard.value = false;
    return;
  }
  if (ctrl && e.shiftKey && key === 'v') {
    e.preventDefault();
    void loadClipboardHistory();
    selectedClipIdx.value = 0;
    showClipboard.value = !showClipboard.value;
    showPalette.value = false;
  }
}
