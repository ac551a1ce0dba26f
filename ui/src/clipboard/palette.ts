// The command palette's rows and its filter.
import { shortcutLabel } from '../platform';

export interface PaletteEntry {
  name: string;
  desc: string;
  /** A label only: no key is bound to it. */
  shortcut: string | null;
}

export const PALETTE_ENTRIES: readonly PaletteEntry[] = [
  { name: 'Format JSON', desc: 'Prettifies and validates raw JSON in the editor', shortcut: shortcutLabel('F') },
  { name: 'Prettify Markdown', desc: 'Cleans list structure and header spacing', shortcut: shortcutLabel('L') },
  { name: 'Copy as Raw HTML', desc: 'Compiles Markdown to sanitized HTML and copies', shortcut: shortcutLabel('H', true) },
  { name: 'Create Daily Note', desc: 'Creates or appends to daily journal note', shortcut: shortcutLabel('D') },
  {
    name: 'Append to Daily Note',
    desc: "Appends selected text directly to today's log",
    shortcut: shortcutLabel('D', false, true),
  },
  { name: 'Export selection to GitHub Gist', desc: 'Publishes selected text as an online gist', shortcut: shortcutLabel('G') },
  { name: 'Lock / Unlock Secret Vault', desc: 'Toggles Rudav-A secure credentials lock', shortcut: shortcutLabel('L', false, true) },
  { name: 'Security Settings', desc: 'Clipboard clearing and automatic vault lock', shortcut: null },
  { name: 'Switch to Light Theme', desc: 'Sets theme to a crisp white minimalist style', shortcut: null },
  { name: 'Switch to Dark Theme', desc: 'Sets theme to deep obsidian neon style', shortcut: null },
  { name: 'Switch to System Theme', desc: 'Matches system preferences dynamically', shortcut: null },
];

/** Entries whose name or description contains the query, any case, in table order. */
export function filterPalette(query: string, entries: readonly PaletteEntry[] = PALETTE_ENTRIES): PaletteEntry[] {
  const q = query.toLowerCase();
  return entries.filter((e) => e.name.toLowerCase().includes(q) || e.desc.toLowerCase().includes(q));
}

/** The highlighted row after an arrow key, kept within the listed rows. */
export function moveSelection(index: number, delta: number, count: number): number {
  if (count === 0) return 0;
  return Math.min(Math.max(index + delta, 0), count - 1);
}
