import { showClipboard, showPalette } from '../state';
import { ClipboardPanel } from './ClipboardPanel';
import { CommandPalette } from './CommandPalette';
import './clipboard.css';

/** The clipboard panel and the command palette; opening one closes the other. */
export function ClipboardOverlays() {
  if (showPalette.value) return <CommandPalette />;
  if (showClipboard.value) return <ClipboardPanel />;
  return null;
}
