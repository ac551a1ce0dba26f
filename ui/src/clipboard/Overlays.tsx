import { showClipboard, showPalette } from '../state';
import { ClipboardPanel } from './ClipboardPanel';
import { Palette } from './Palette';
import './clipboard.css';

/** The clipboard panel and the command palette; opening one closes the other. */
export function ClipboardOverlays() {
  if (showPalette.value) return <Palette />;
  if (showClipboard.value) return <ClipboardPanel />;
  return null;
}
