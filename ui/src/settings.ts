// The page's three settings: in the shell's settings store ("settings.json"), or in
// local storage outside the desktop shell. Every value is stored as text.
import { isDesktopShell, rawInvoke } from './bridge';
import type { Theme } from './state';

export const THEME_KEY = 'tovrin-theme';
export const FILTER_KEY = 'tovrin-clipboard-filter';
export const LINE_NUMBERS_KEY = 'tovrin-line-numbers';

export async function readSetting(key: string): Promise<string | null> {
  if (!isDesktopShell) return window.localStorage.getItem(key);
  const value = await rawInvoke('shell:settings_get', { key });
  if (value === null || value === undefined) return null;
  return typeof value === 'string' ? value : JSON.stringify(value);
}

export async function writeSetting(key: string, value: string): Promise<void> {
  if (!isDesktopShell) {
    window.localStorage.setItem(key, value);
    return;
  }
  await rawInvoke('shell:settings_set', { key, value });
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
