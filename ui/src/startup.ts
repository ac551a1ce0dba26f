// The order of work when the page starts, and the listeners for every back-end event.
import { effect, untracked } from '@preact/signals';
import { invoke, listen, type EventName } from './commands';
import { detectLinuxDesktop, errorText, showMessage } from './platform';
import {
  CLEAR_SECONDS_KEY,
  FILTER_KEY,
  LINE_NUMBERS_KEY,
  LOCK_MINUTES_KEY,
  LOCK_ON_SCREEN_LOCK_KEY,
  THEME_KEY,
  clearSecondsFromSetting,
  filterFromSetting,
  lineNumbersFromSetting,
  lockMinutesFromSetting,
  lockOnScreenLockFromSetting,
  readSetting,
  storeFailed,
  themeFromSetting,
  writeSetting,
} from './settings';
import {
  aboutAutoCheck,
  clipboardClearSeconds,
  clipboardFilterEnabled,
  lockMinutes,
  lockOnScreenLock,
  isLinuxDesktop,
  settingsLoaded,
  showAbout,
  showClipboard,
  showHelp,
  showLineNumbers,
  showPalette,
  summonLabel,
  theme,
  versionLabel,
} from './state';
import { applyTheme } from './theme';
import { handleKey } from './keys';
import {
  createNewDraft,
  createNewSavedNote,
  deleteCurrentNote,
  handleQuit,
  loadNotes,
  saveNoteNow,
  applyOutsideChanges,
} from './notes/actions';
import { editorView, noteList } from './notes/state';
import { loadVaultStatus, vaultLocked } from './vault/actions';
import { loadClipboardHistory, paletteQuery, selectedClipIdx, selectedPaletteIdx } from './clipboard/actions';
import { openAboutWithCheck } from './dialogs/about';
import { dom } from './dom';

/**
 * Reads the three settings in order; any failure stops the step with nothing applied. The
 * line-numbers default depends on the platform, so that one waits for it.
 */
async function loadSettings(platformKnown: Promise<void>): Promise<void> {
  let storedTheme, filter, lines, clearSeconds, onScreenLock, minutes;
  try {
    storedTheme = themeFromSetting(await readSetting(THEME_KEY));
    filter = filterFromSetting(await readSetting(FILTER_KEY));
    const stored = await readSetting(LINE_NUMBERS_KEY);
    clearSeconds = clearSecondsFromSetting(await readSetting(CLEAR_SECONDS_KEY));
    onScreenLock = lockOnScreenLockFromSetting(await readSetting(LOCK_ON_SCREEN_LOCK_KEY));
    minutes = lockMinutesFromSetting(await readSetting(LOCK_MINUTES_KEY));
    await platformKnown;
    lines = lineNumbersFromSetting(stored, showLineNumbers.value);
  } catch (e) {
    console.error('Failed to read settings:', errorText(e));
    return;
  }
  if (storedTheme !== undefined) theme.value = storedTheme;
  clipboardFilterEnabled.value = filter;
  showLineNumbers.value = lines;
  clipboardClearSeconds.value = clearSeconds;
  lockOnScreenLock.value = onScreenLock;
  lockMinutes.value = minutes;
  settingsLoaded.value = true;
  invoke('set_clipboard_filter_enabled', { enabled: filter }).catch((e) =>
    console.error('Failed to set the clipboard filter:', errorText(e)),
  );
  pushSecuritySettings();
}

/** The back end keeps its defaults until the page's own values arrive. */
function pushSecuritySettings(): void {
  invoke('set_security_settings', {
    clipboardClearSeconds: clipboardClearSeconds.value,
    lockOnScreenLock: lockOnScreenLock.value,
    lockMinutes: lockMinutes.value,
  }).catch((e) => console.error('Failed to set the security settings:', errorText(e)));
}

async function archiveStale(): Promise<void> {
  try {
    const count = await invoke('archive_notes');
    if (count > 0) {
      console.log(`Auto-archived ${count} stale temporary notes.`);
      await loadNotes();
    }
  } catch {
    /* shown nowhere */
  }
}

let platformReady: Promise<void> = Promise.resolve();

/** The summon key's label, and the one-time notice when the key could not be reserved. */
async function refreshSummon(): Promise<void> {
  try {
    summonLabel.value = await invoke('get_summon_shortcut_label');
  } catch {
    /* the default label stays */
  }
  try {
    const notice = await invoke('take_summon_notice');
    if (notice === null) return;
    await platformReady;
    showMessage(notice);
  } catch {
    /* shown nowhere */
  }
}

function registerListeners(): void {
  const on = (event: EventName, fn: () => void) => listen(event, fn);
  on('summon-changed', () => void refreshSummon());
  // A summoned window arrives ready to type: the focus goes to the editor unless it was on
  // something else in the page when the window went away.
  window.addEventListener('focus', () => {
    if (document.activeElement !== null && document.activeElement !== document.body) return;
    document.querySelector<HTMLTextAreaElement>('.editor-textarea')?.focus();
  });
  on('menu-about', () => {
    aboutAutoCheck.value = false;
    showAbout.value = true;
  });
  on('menu-check-updates', () => openAboutWithCheck());
  on('menu-new-draft', () => void createNewDraft());
  on('menu-new-saved-note', () => void createNewSavedNote());
  on('menu-save', () => void saveNoteNow());
  on('menu-save-permanent', () => void saveNoteNow({ promoteToSaved: true }));
  on('menu-delete-note', () => void deleteCurrentNote());
  on('menu-archive-stale', async () => {
    try {
      if ((await invoke('archive_notes')) > 0) await loadNotes();
    } catch {
      /* shown nowhere */
    }
  });
  on('menu-view-edit', () => (editorView.value = 'edit'));
  on('menu-view-split', () => (editorView.value = 'split'));
  on('menu-view-preview', () => (editorView.value = 'preview'));
  on('menu-command-palette', () => {
    paletteQuery.value = '';
    selectedPaletteIdx.value = 0;
    showPalette.value = true;
    showClipboard.value = false;
  });
  on('menu-clipboard-history', () => {
    void loadClipboardHistory();
    selectedClipIdx.value = 0;
    showClipboard.value = true;
    showPalette.value = false;
  });
  on('menu-toggle-line-numbers', () => (showLineNumbers.value = !showLineNumbers.value));
  on('menu-theme-light', () => (theme.value = 'light'));
  on('menu-theme-dark', () => (theme.value = 'dark'));
  on('menu-theme-system', () => (theme.value = 'system'));
  on('menu-help', () => {
    if (isLinuxDesktop.value) showHelp.value = true;
  });
  listen('notes-changed', (changes) => void applyOutsideChanges(changes));
  on('vault-locked', () => vaultLocked());
  on('window-close-requested', () => handleQuit());
  on('app-quit-requested', () => handleQuit());
  on('shell-close-requested', () => {
    if (isLinuxDesktop.value) handleQuit();
  });
  dom.listen('keydown', handleKey as EventListener);
}

/**
 * Re-applies the theme and stores the settings on every later change. Each effect tracks
 * only the signal it watches: the work it does reads other signals (settingsLoaded among
 * them) through untracked, so that reading the settings never writes them back.
 */
function persistChanges(): void {
  const onChange = <T,>(read: () => T, act: (value: T) => void) => {
    let first = true;
    effect(() => {
      const value = read();
      if (first) {
        first = false;
        return;
      }
      untracked(() => act(value));
    });
  };
  onChange(() => theme.value, (t) => applyTheme(t));
  onChange(
    () => clipboardFilterEnabled.value,
    (enabled) => {
      if (!settingsLoaded.value) return;
      writeSetting(FILTER_KEY, String(enabled)).catch(storeFailed);
      invoke('set_clipboard_filter_enabled', { enabled }).catch((e) =>
        console.error('Failed to set the clipboard filter:', errorText(e)),
      );
    },
  );
  const security = (key: string, read: () => number | boolean) =>
    onChange(read, (value) => {
      if (!settingsLoaded.value) return;
      writeSetting(key, String(value)).catch(storeFailed);
      pushSecuritySettings();
    });
  security(CLEAR_SECONDS_KEY, () => clipboardClearSeconds.value);
  security(LOCK_ON_SCREEN_LOCK_KEY, () => lockOnScreenLock.value);
  security(LOCK_MINUTES_KEY, () => lockMinutes.value);
  onChange(
    () => showLineNumbers.value,
    (on) => {
      if (isLinuxDesktop.value && settingsLoaded.value) writeSetting(LINE_NUMBERS_KEY, String(on)).catch(storeFailed);
    },
  );
}

/**
 * Tells the shell when the first frame showing the note list has been painted: a task queued
 * from a frame callback runs once that frame's rendering is done.
 */
function reportFirstFrame(): void {
  if (typeof requestAnimationFrame !== 'function') return;
  requestAnimationFrame(() =>
    setTimeout(() => void invoke('shell:first_frame', { notes: noteList.value.length }).catch(() => {})),
  );
}

let notesListed: Promise<void> = Promise.resolve();

/** Settles once the first listing of the notes has been shown or has failed. */
export function firstNotesListed(): Promise<void> {
  return notesListed;
}

export async function startPage(): Promise<void> {
  applyTheme('dark', false);
  // The platform is asked first; the steps below start without waiting for its answer, and
  // only what depends on it waits.
  const platformKnown = detectLinuxDesktop().then((linux) => {
    isLinuxDesktop.value = linux;
    showLineNumbers.value = linux;
    if (linux) dom.root.setAttribute('data-platform', 'linux');
  });
  platformReady = platformKnown;
  persistChanges();
  registerListeners();
  void loadSettings(platformKnown);
  invoke('get_app_version_info')
    .then((info) => (versionLabel.value = info.display_version))
    .catch(() => {});
  void refreshSummon();
  notesListed = loadNotes().then(reportFirstFrame);
  void loadVaultStatus();
  void archiveStale();
  await platformKnown;
}
