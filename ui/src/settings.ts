// The page's three settings: in the shell's settings store ("settings.json"), or in
// local storage outside the desktop shell. Every value is stored as text.
import { isDesktopShell } from './bridge';
import { invoke } from './commands';
import type { Theme } from './state';
import { errorText } from './platform';

export const THEME_KEY = 'tovrin-theme';
export const FILTER_KEY = 'tovrin-clipboard-filter';
export const LINE_NUMBERS_KEY = 'tovrin-line-numbers';

/**
 * The stored text, or null when the key is absent. A value that is not a text (say a JSON
 * `false` written into settings.json by hand) is not one of the stored texts either, so it
 * reads as null: no reading rule treats it like the text it resembles.
 */
export async function readSetting(key: string): Promise<string | null> {
  if (!isDesktopShell) return window.localStorage.getItem(key);
  const value = await invoke('shell:settings_get', { key });
  return typeof value === 'string' ? value : null;
}

export async function writeSetting(key: string, value: string): Promise<void> {
  if (!isDesktopShell) {
    window.localStorage.setItem(key, value);
    return;
  }
  await invoke('shell:settings_set', { key, value });
}

/** Settings writes are best effort: a failure is only worth a console line. */
export function storeFailed(error: unknown): void {
  console.error('Failed to store setting:', errorText(error));
}

/** Reading rules: each returns the value to apply, or undefined to leave the current one. */
export function themeFromSetting(stored: string | null): Theme | undefined {
  return stored === 'light' || stored === 'dark' || stored === 'system' ? stored : undefined;
}

export function filterFromSetting(stored: string | null): boolean {
  return stored !== 'false';
}

export function lineNumbersFromSetting(stored: string | null, fallback: boolean): boolean {
  if (stored === 'true') return true;
  if (stored === 'false') return false;
  return fallback;
}
