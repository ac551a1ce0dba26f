// The page's settings: in the shell's settings store ("settings.json"), or in
// local storage outside the desktop shell. Every value is stored as text.
import { isDesktopShell } from './bridge';
import { invoke } from './commands';
import type { Theme } from './state';
import { errorText } from './platform';

export const THEME_KEY = 'tovrin-theme';
export const FILTER_KEY = 'tovrin-clipboard-filter';
export const LINE_NUMBERS_KEY = 'tovrin-line-numbers';
export const CLEAR_SECONDS_KEY = 'tovrin-clipboard-clear-seconds';
export const LOCK_ON_SCREEN_LOCK_KEY = 'tovrin-vault-lock-on-screen-lock';
export const LOCK_MINUTES_KEY = 'tovrin-vault-lock-minutes';

export const DEFAULT_CLEAR_SECONDS = 30;
export const MAX_CLEAR_SECONDS = 3600;
export const DEFAULT_LOCK_MINUTES = 10;
export const MAX_LOCK_MINUTES = 1440;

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

/** A whole number of 0 to max written in decimal digits, or the default. */
export function wholeFromSetting(stored: string | null, max: number, fallback: number): number {
  if (stored === null || !/^\d{1,7}$/.test(stored)) return fallback;
  const n = Number(stored);
  return n <= max ? n : fallback;
}

export function clearSecondsFromSetting(stored: string | null): number {
  return wholeFromSetting(stored, MAX_CLEAR_SECONDS, DEFAULT_CLEAR_SECONDS);
}

export function lockMinutesFromSetting(stored: string | null): number {
  return wholeFromSetting(stored, MAX_LOCK_MINUTES, DEFAULT_LOCK_MINUTES);
}

/** On unless stored as "false", like the clipboard filter. */
export function lockOnScreenLockFromSetting(stored: string | null): boolean {
  return stored !== 'false';
}
