// Every command of the back end with its argument and result types, and every event.
// This list matches the dispatcher's table; screens call commands only through invoke().
import { rawInvoke } from './bridge';

export interface Note {
  filename: string;
  title: string;
  content: string;
  is_ephemeral: boolean;
  last_modified: number;
  /** The app cannot show the file exactly (not UTF-8, too large, unreadable): never opened. */
  not_shown: boolean;
  /** Why, as the list row says it ("Not shown: not UTF-8 text"); empty when shown. */
  not_shown_reason: string;
}
export interface SecretMeta {
  index: number;
  name: string;
  path: string;
}
export interface ClipboardEntry {
  text: string;
  timestamp: number;
}
export interface AppVersionInfo {
  version: string;
  channel: string;
  display_version: string;
}

type None = Record<string, never>;

export interface Commands {
  list_notes: [None, Note[]];
  read_note: [{ filename: string }, string];
  write_note: [{ title: string; content: string; isEphemeral: boolean; previousFilename: string | null }, Note];
  delete_note: [{ filename: string }, null];
  archive_notes: [None, number];
  is_vault_initialized: [None, boolean];
  initialize_vault: [{ password: string }, null];
  is_vault_unlocked: [None, boolean];
  unlock_vault: [{ password: string }, null];
  lock_vault: [None, null];
  list_secret_metadata: [None, SecretMeta[]];
  add_secret: [{ name: string; path: string; value: string }, null];
  delete_secret: [{ index: number }, null];
  reveal_secret_value: [{ index: number }, string];
  copy_secret_to_clipboard: [{ index: number }, null];
  get_clipboard_history: [None, ClipboardEntry[]];
  copy_text_to_clipboard: [{ text: string }, null];
  get_clipboard_filter_enabled: [None, boolean];
  set_clipboard_filter_enabled: [{ enabled: boolean }, null];
  confirm_quit: [None, null];
  prepare_for_quit: [None, null];
  get_summon_shortcut_label: [None, string];
  get_app_version_info: [None, AppVersionInfo];
}

export type CommandName = keyof Commands;

export function invoke<K extends CommandName>(
  cmd: K,
  ...args: Commands[K][0] extends None ? [] : [Commands[K][0]]
): Promise<Commands[K][1]> {
  return rawInvoke(cmd, (args[0] ?? {}) as Record<string, unknown>) as Promise<Commands[K][1]>;
}

export const EVENTS = [
  'app-quit-requested',
  'window-close-requested',
  'menu-new-draft',
  'menu-new-saved-note',
  'menu-save',
  'menu-save-permanent',
  'menu-delete-note',
  'menu-archive-stale',
  'menu-view-edit',
  'menu-view-split',
  'menu-view-preview',
  'menu-command-palette',
  'menu-clipboard-history',
  'menu-toggle-line-numbers',
  'menu-theme-light',
  'menu-theme-dark',
  'menu-theme-system',
  'menu-help',
  'menu-about',
  'menu-check-updates',
  // The shell's own notification for the window's close button.
  'shell-close-requested',
  // The update checker's download progress, {downloaded, total}.
  'update-download-progress',
] as const;
export type EventName = (typeof EVENTS)[number];
