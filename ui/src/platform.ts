// Platform flags, key labels, error texts and outside links.
import { isDesktopShell } from './bridge';
import { invoke } from './commands';
import { isLinuxDesktop, messageText } from './state';

export { isDesktopShell };

export const isMacPlatform = (() => {
  if (typeof navigator === 'undefined') return false;
  return /Mac|iPhone|iPod|iPad/i.test(navigator.platform ?? '') || navigator.userAgent.includes('Mac OS X');
})();

/** "Ctrl+Shift+V" on Linux, "⌘+Shift+V" on a Mac. */
export function shortcutLabel(key: string, shift = false, option = false): string {
  const parts = [isMacPlatform ? '⌘' : 'Ctrl'];
  if (shift) parts.push('Shift');
  if (option) parts.push(isMacPlatform ? '⌥' : 'Alt');
  parts.push(key);
  return parts.join('+');
}

/** A text unchanged, an error object by its message, anything else in plain text form. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export async function detectLinuxDesktop(): Promise<boolean> {
  if (!isDesktopShell) return false;
  try {
    return (await invoke('shell:os_type')) === 'linux';
  } catch {
    return false;
  }
}

export function showMessage(text: string): void {
  if (isLinuxDesktop.value) messageText.value = text;
  else window.alert(text);
}

/** Opens a link outside the page: the desktop's handler, or a new tab without opener. */
export function openExternal(url: string): void {
  if (isDesktopShell) {
    invoke('shell:open_url', { url }).catch((e) => console.error('Failed to open link:', errorText(e)));
  } else {
    window.open(url, '_blank', 'noopener,noreferrer');
  }
}

export function setWindowBackground(hex: string): void {
  if (!isDesktopShell) return;
  const n = parseInt(hex.slice(1), 16);
  invoke('shell:set_background_color', { r: (n >> 16) & 255, g: (n >> 8) & 255, b: n & 255 }).catch(() => {});
}
