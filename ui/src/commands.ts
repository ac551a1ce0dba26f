// Every command of the back end with its argument and result types, and every event with
// its payload. This list matches the dispatcher's table; screens call commands only through
// invoke() and hear events only through listen(), both typed by it.
export { invoke, listen } from './bridge';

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
  /** A hash of the file's bytes: what a save of this note's text is based on. */
  version: string;
}
/** A note's text as read, with its version. */
export interface NoteText {
  content: string;
  version: string;
}
/** What other programs did to the notes folder since the last such event. */
export interface NotesChanged {
  added: Note[];
  changed: Note[];
  removed: string[];
  /** The folder itself is gone (said once); the next save creates it again. */
  folder_missing: boolean;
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
/** The maker's addresses, build settings. */
export interface AppLinks {
  support_email: string;
  maker_url: string;
}
/** A newer release offered by the update manifest. */
export interface Update {
  version: string;
  current_version: string;
  /** Publication date as the manifest gives it (RFC 3339), or "". */
  date: string;
  /** Release notes, or "". */
  body: string;
}
export interface DownloadProgress {
  downloaded: number;
  /** null when the server did not announce the size. */
  total: number | null;
}

export type None = Record<string, never>;

export interface Commands {
  list_notes: [None, Note[]];
  read_note: [{ filename: string }, NoteText];
  /**
   * `baseVersion`: the version of `previousFilename` the text was based on. When the file holds
   * another one, nothing is written and the call fails with "Note changed on disk: <file>".
   */
  write_note: [
    { title: string; content: string; isEphemeral: boolean; previousFilename: string | null; baseVersion: string | null },
    Note,
  ];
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
  set_security_settings: [{ clipboardClearSeconds: number; lockOnScreenLock: boolean; lockMinutes: number }, null];
  get_clipboard_history: [None, ClipboardEntry[]];
  copy_text_to_clipboard: [{ text: string }, null];
  get_clipboard_filter_enabled: [None, boolean];
  set_clipboard_filter_enabled: [{ enabled: boolean }, null];
  confirm_quit: [None, null];
  prepare_for_quit: [None, null];
  get_summon_shortcut_label: [None, string];
  /** How to bind the summon key by hand, once, when the app could not reserve it. */
  take_summon_notice: [None, string | null];
  get_app_version_info: [None, AppVersionInfo];
  // What the page asks of the desktop and the network.
  'shell:os_type': [None, string];
  'shell:open_url': [{ url: string }, null];
  'shell:set_background_color': [{ r: number; g: number; b: number }, null];
  'shell:first_frame': [{ notes: number }, null];
  /** The stored JSON value (texts, as the page writes them), or null when absent. */
  'shell:settings_get': [{ key: string }, unknown];
  'shell:settings_set': [{ key: string; value: string }, null];
  'shell:app_links': [None, AppLinks];
  'shell:update_check': [None, Update | null];
  'shell:update_install': [None, null];
  'shell:process_restart': [None, null];
  /** The page's half of the key that seals secrets on the bridge (see seal.ts). */
  agree_bridge_key: [{ publicKey: string }, { public_key: string; salt: string }];
}

export type CommandName = keyof Commands;

/** Every event the back end sends, with its payload. */
export interface Events {
  'app-quit-requested': null;
  'window-close-requested': null;
  'menu-new-draft': null;
  'menu-new-saved-note': null;
  'menu-save': null;
  'menu-save-permanent': null;
  'menu-delete-note': null;
  'menu-archive-stale': null;
  'menu-view-edit': null;
  'menu-view-split': null;
  'menu-view-preview': null;
  'menu-command-palette': null;
  'menu-clipboard-history': null;
  'menu-toggle-line-numbers': null;
  'menu-theme-light': null;
  'menu-theme-dark': null;
  'menu-theme-system': null;
  'menu-help': null;
  'menu-about': null;
  'menu-check-updates': null;
  /** The shell's own notification for the window's close button. */
  'shell-close-requested': null;
  /** Notes other programs added, changed or removed, gathered over a short quiet moment. */
  'notes-changed': NotesChanged;
  /** The vault was locked (by any of its rules, or the button): show the lock screen. */
  'vault-locked': null;
  /** The update checker's download progress. */
  'update-download-progress': DownloadProgress;
  /** The summon key's label changed, or there is a notice about it. */
  'summon-changed': null;
}

export type EventName = keyof Events;
