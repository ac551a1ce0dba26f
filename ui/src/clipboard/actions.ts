// Clipboard panel and command palette operations.
import { signal } from '@preact/signals';
import { invoke, type ClipboardEntry } from '../commands';

export const clipboardHistory = signal<ClipboardEntry[]>([]);
export const selectedClipIdx = signal(0);
export const paletteQuery = signal('');
export const selectedPaletteIdx = signal(0);

export async function loadClipboardHistory(): Promise<void> {
  try {
    clipboardHistory.value = await invoke('get_clipboard_history');
  } catch {
    /* the panel shows what it had */
  }
}
