import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, deferred, fakeDarkQuery, settle, trackDocumentListeners, type Call } from './testing/fakeShell';

// The screens' operations are the frame's contract with them; here they only record calls.
const screens = vi.hoisted(() => ({
  loadNotes: vi.fn(async () => {}),
  saveNoteNow: vi.fn(async (_o?: { promoteToSaved?: boolean }) => {}),
  createNewDraft: vi.fn(async () => {}),
  createNewSavedNote: vi.fn(async () => {}),
  deleteCurrentNote: vi.fn(async () => {}),
  handleQuit: vi.fn(() => {}),
  loadVaultStatus: vi.fn(async () => {}),
  loadClipboardHistory: vi.fn(async () => {}),
  vaultLocked: vi.fn(() => {}),
}));
vi.mock('./notes/actions', () => ({
  loadNotes: screens.loadNotes,
  saveNoteNow: screens.saveNoteNow,
  createNewDraft: screens.createNewDraft,
  createNewSavedNote: screens.createNewSavedNote,
  deleteCurrentNote: screens.deleteCurrentNote,
  handleQuit: screens.handleQuit,
}));
vi.mock('./vault/actions', () => ({ loadVaultStatus: screens.loadVaultStatus, vaultLocked: screens.vaultLocked }));
vi.mock('./clipboard/actions', async () => {
  const { signal } = await import('@preact/signals');
  return {
    loadClipboardHistory: screens.loadClipboardHistory,
    paletteQuery: signal('old query'),
    selectedPaletteIdx: signal(3),
    selectedClipIdx: signal(2),
  };
});

type Stored = Record<string, unknown>;

function shellWith(stored: Stored, extra: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return new FakeShell({
    'shell:os_type': () => 'linux',
    'shell:set_background_color': () => null,
    'shell:settings_get': ({ key }) => stored[key as string] ?? null,
    'shell:settings_set': ({ key, value }) => void (stored[key as string] = value),
    set_clipboard_filter_enabled: () => null,
    set_security_settings: () => null,
    get_app_version_info: () => ({ version: '2.1.0-beta.4', channel: 'alpha', display_version: 'v2.1.0-beta.4' }),
    get_summon_shortcut_label: () => 'Super+Shift+Space',
    archive_notes: () => 0,
    ...extra,
  });
}

const background = (c: Call) => '#' + ['r', 'g', 'b'].map((k) => Number(c.args[k]).toString(16).padStart(2, '0')).join('');
const backgrounds = (fake: FakeShell) => fake.calls.filter((c) => c.cmd === 'shell:set_background_color').map(background);
const writes = (fake: FakeShell) => fake.calls.filter((c) => c.cmd === 'shell:settings_set').map((c) => c.args);
const filterPushes = (fake: FakeShell) =>
  fake.calls.filter((c) => c.cmd === 'set_clipboard_filter_enabled').map((c) => c.args.enabled);

let fake: FakeShell;
let untrack: () => void;

async function boot(f: FakeShell) {
  fake = f;
  vi.resetModules();
  const state = await import('./state');
  const { startPage } = await import('./startup');
  await startPage();
  return state;
}

beforeEach(() => {
  untrack = trackDocumentListeners();
  for (const fn of Object.values(screens)) fn.mockClear();
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('data-platform');
});

afterEach(() => {
  fake?.stop();
  untrack();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('startup', () => {
  it('paints dark first even with "light" stored, applies the stored theme once read, and stores nothing', async () => {
    const themeRead = deferred<string>();
    const stored: Stored = { 'tovrin-theme': 'light' };
    const state = await boot(
      shellWith(stored, {
        'shell:settings_get': ({ key }) => (key === 'tovrin-theme' ? themeRead.promise : (stored[key as string] ?? null)),
      }),
    );
    await settle();
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    expect(backgrounds(fake)).toEqual(['#0d0d10']);
    expect(state.theme.value).toBe('dark');

    themeRead.resolve('light');
    await settle();
    expect(state.theme.value).toBe('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(backgrounds(fake)).toEqual(['#0d0d10', '#f3f4f6']);
    expect(state.settingsLoaded.value).toBe(true);
    expect(writes(fake)).toEqual([]);
    // The reads in order, then the values just read go to the back end.
    const order = fake.calls
      .filter((c) => ['shell:settings_get', 'set_clipboard_filter_enabled', 'set_security_settings'].includes(c.cmd))
      .map((c) => (c.cmd === 'shell:settings_get' ? c.args.key : c.cmd));
    expect(order).toEqual([
      'tovrin-theme',
      'tovrin-clipboard-filter',
      'tovrin-line-numbers',
      'tovrin-clipboard-clear-seconds',
      'tovrin-vault-lock-on-screen-lock',
      'tovrin-vault-lock-minutes',
      'set_clipboard_filter_enabled',
      'set_security_settings',
    ]);
    expect(document.documentElement.getAttribute('data-platform')).toBe('linux');
  });

  it('does not store changes made before the settings are read; stored values then replace them', async () => {
    const themeRead = deferred<string | null>();
    const stored: Stored = { 'tovrin-clipboard-filter': 'true' };
    const state = await boot(
      shellWith(stored, {
        'shell:settings_get': ({ key }) => (key === 'tovrin-theme' ? themeRead.promise : (stored[key as string] ?? null)),
      }),
    );
    state.theme.value = 'light';
    state.clipboardFilterEnabled.value = false;
    state.showLineNumbers.value = false;
    await settle();
    expect(writes(fake)).toEqual([]);
    expect(filterPushes(fake)).toEqual([]);

    themeRead.resolve('system');
    await settle();
    expect(state.theme.value).toBe('system');
    expect(state.clipboardFilterEnabled.value).toBe(true);
    expect(filterPushes(fake)).toEqual([true]);

    // Once read, every change is stored and the filter is pushed to the back end.
    state.theme.value = 'dark';
    state.clipboardFilterEnabled.value = false;
    state.showLineNumbers.value = !state.showLineNumbers.value;
    await settle();
    expect(writes(fake)).toEqual([
      { key: 'tovrin-theme', value: 'dark' },
      { key: 'tovrin-clipboard-filter', value: 'false' },
      { key: 'tovrin-line-numbers', value: String(state.showLineNumbers.value) },
    ]);
    expect(filterPushes(fake)).toEqual([true, false]);
    expect(stored['tovrin-theme']).toBe('dark');
  });

  it('pushes the security settings as read (the wrong ones as defaults), then every change', async () => {
    const stored: Stored = {
      'tovrin-clipboard-clear-seconds': '5',
      'tovrin-vault-lock-on-screen-lock': 'false',
      'tovrin-vault-lock-minutes': '99999',
    };
    const state = await boot(shellWith(stored));
    await settle();
    const pushes = () => fake.calls.filter((c) => c.cmd === 'set_security_settings').map((c) => c.args);
    expect(pushes()).toEqual([{ clipboardClearSeconds: 5, lockOnScreenLock: false, lockMinutes: 10 }]);
    state.clipboardClearSeconds.value = 0;
    state.lockOnScreenLock.value = true;
    state.lockMinutes.value = 3;
    await settle();
    expect(pushes().at(-1)).toEqual({ clipboardClearSeconds: 0, lockOnScreenLock: true, lockMinutes: 3 });
    expect(writes(fake)).toEqual([
      { key: 'tovrin-clipboard-clear-seconds', value: '0' },
      { key: 'tovrin-vault-lock-on-screen-lock', value: 'true' },
      { key: 'tovrin-vault-lock-minutes', value: '3' },
    ]);
  });

  it.each(['tovrin-theme', 'tovrin-clipboard-filter', 'tovrin-line-numbers', 'tovrin-vault-lock-minutes'])(
    'a failing read of %s leaves settingsLoaded false, the values in force, and writes nothing afterwards',
    async (failing) => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      const stored: Stored = { 'tovrin-theme': 'light', 'tovrin-clipboard-filter': 'false', 'tovrin-line-numbers': 'false' };
      const state = await boot(
        shellWith(stored, {
          'shell:settings_get': ({ key }) => {
            if (key === failing) throw 'Failed to read settings: permission denied';
            return stored[key as string] ?? null;
          },
        }),
      );
      await settle();
      expect(state.settingsLoaded.value).toBe(false);
      expect(state.theme.value).toBe('dark');
      expect(state.clipboardFilterEnabled.value).toBe(true);
      expect(state.showLineNumbers.value).toBe(true);
      expect(filterPushes(fake)).toEqual([]);

      state.theme.value = 'light';
      state.clipboardFilterEnabled.value = false;
      state.showLineNumbers.value = false;
      await settle();
      expect(writes(fake)).toEqual([]);
      expect(filterPushes(fake)).toEqual([]);
      expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    },
  );

  it('a failing settings store leaves the page as it was', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const state = await boot(
      shellWith({}, {
        'shell:settings_get': () => {
          throw 'Failed to open settings: not a directory';
        },
      }),
    );
    await settle();
    expect(state.settingsLoaded.value).toBe(false);
    expect(fake.names().filter((n) => n === 'shell:settings_get')).toHaveLength(1);
  });

  it.each([
    { archived: 0, log: [], loads: 1 },
    { archived: 3, log: ['Auto-archived 3 stale temporary notes.'], loads: 2 },
    { archived: 'error', log: [], loads: 1 },
  ])('archive_notes answering $archived logs $log and lists the notes $loads time(s)', async ({ archived, log, loads }) => {
    const logged: string[] = [];
    vi.spyOn(console, 'log').mockImplementation((...a: unknown[]) => void logged.push(a.join(' ')));
    await boot(
      shellWith({}, {
        archive_notes: () => {
          if (archived === 'error') throw 'Failed to archive notes: boom';
          return archived;
        },
      }),
    );
    await settle();
    expect(logged).toEqual(log);
    expect(screens.loadNotes).toHaveBeenCalledTimes(loads);
    expect(screens.loadVaultStatus).toHaveBeenCalledTimes(1);
  });

  it('takes the version and summon labels from the back end, keeping the initial ones on failure', async () => {
    let state = await boot(shellWith({}));
    await settle();
    expect([state.versionLabel.value, state.summonLabel.value]).toEqual(['v2.1.0-beta.4', 'Super+Shift+Space']);
    fake.stop();
    const failing = () => {
      throw 'nope';
    };
    state = await boot(shellWith({}, { get_app_version_info: failing, get_summon_shortcut_label: failing }));
    await settle();
    expect([state.versionLabel.value, state.summonLabel.value]).toEqual(['v2.1 beta', 'Alt+Space']);
  });

  it('shows the summon notice once in the message dialog and follows the label when the back end says it changed', async () => {
    let notice: string | null = null;
    let label = 'Super+Shift+Space';
    const state = await boot(
      shellWith({}, { get_summon_shortcut_label: () => label, take_summon_notice: () => [notice, (notice = null)][0] }),
    );
    await settle();
    expect(state.messageText.value).toBeNull();
    notice = 'bind tovrin-quobe --toggle';
    label = 'Meta+Space';
    fake.emit('summon-changed');
    await settle();
    expect([state.messageText.value, state.summonLabel.value]).toEqual(['bind tovrin-quobe --toggle', 'Meta+Space']);
    state.messageText.value = null;
    fake.emit('summon-changed');
    await settle();
    expect(state.messageText.value).toBeNull();
  });

  it('starts every step without waiting for the platform; the line-numbers default still follows it', async () => {
    const os = deferred<string>();
    fake = shellWith({}, { 'shell:os_type': () => os.promise });
    vi.resetModules();
    const state = await import('./state');
    const { startPage } = await import('./startup');
    const started = startPage();
    await settle();
    expect(screens.loadNotes).toHaveBeenCalledTimes(1);
    expect(screens.loadVaultStatus).toHaveBeenCalledTimes(1);
    expect(fake.names()).toEqual(expect.arrayContaining(['get_app_version_info', 'archive_notes', 'shell:settings_get']));
    expect(state.settingsLoaded.value).toBe(false);

    os.resolve('linux');
    await started;
    await settle();
    expect(state.isLinuxDesktop.value).toBe(true);
    expect(state.showLineNumbers.value).toBe(true);
    expect(state.settingsLoaded.value).toBe(true);
  });

  it('draws and reports the first frame once the notes are listed, once, with their count', async () => {
    const listed = deferred<void>();
    screens.loadNotes.mockImplementationOnce(() => listed.promise);
    await boot(shellWith({}, { 'shell:first_frame': () => null }));
    const { noteList } = await import('./notes/state');
    const { firstNotesListed } = await import('./startup');
    let drawable = false;
    void firstNotesListed().then(() => (drawable = true));
    const reports = () => fake.calls.filter((c) => c.cmd === 'shell:first_frame').map((c) => c.args);
    await settle();
    expect(reports()).toEqual([]);
    expect(drawable).toBe(false);
    noteList.value = [{}, {}] as never;
    listed.resolve();
    await vi.waitFor(() => expect(reports()).toEqual([{ notes: 2 }]));
    expect(drawable).toBe(true);
  });
});

describe('theme', () => {
  it('follows the desktop while the theme is "system", and only then', async () => {
    const desktop = fakeDarkQuery(true);
    vi.stubGlobal('matchMedia', desktop.matchMedia);
    const state = await boot(shellWith({ 'tovrin-theme': 'system' }));
    await settle();
    expect(state.theme.value).toBe('system');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);

    desktop.set(false);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    desktop.set(true);
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    await settle();
    expect(backgrounds(fake).slice(-2)).toEqual(['#f3f4f6', '#0d0d10']);
    expect(writes(fake)).toEqual([]);

    state.theme.value = 'dark';
    expect(desktop.listenerCount()).toBe(0);
    desktop.set(false);
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    await settle();
    expect(writes(fake)).toEqual([{ key: 'tovrin-theme', value: 'dark' }]);
  });
});

describe('events', () => {
  it('menu events open overlays and dialogs and call into the screens', async () => {
    const state = await boot(shellWith({}));
    await settle();
    const clip = await import('./clipboard/actions');

    state.showClipboard.value = true;
    fake.emit('menu-command-palette');
    expect([state.showPalette.value, state.showClipboard.value]).toEqual([true, false]);
    expect([clip.paletteQuery.value, clip.selectedPaletteIdx.value]).toEqual(['', 0]);
    fake.emit('menu-command-palette');
    expect(state.showPalette.value).toBe(true);

    fake.emit('menu-clipboard-history');
    expect([state.showClipboard.value, state.showPalette.value, clip.selectedClipIdx.value]).toEqual([true, false, 0]);
    expect(screens.loadClipboardHistory).toHaveBeenCalledTimes(1);

    fake.emit('menu-check-updates');
    expect([state.showAbout.value, state.aboutAutoCheck.value]).toEqual([true, true]);
    fake.emit('menu-about');
    expect([state.showAbout.value, state.aboutAutoCheck.value]).toEqual([true, false]);
    fake.emit('menu-help');
    expect(state.showHelp.value).toBe(true);

    fake.emit('menu-save');
    fake.emit('menu-save-permanent');
    expect(screens.saveNoteNow.mock.calls).toEqual([[], [{ promoteToSaved: true }]]);
    fake.emit('menu-theme-light');
    expect(state.theme.value).toBe('light');
    const lines = state.showLineNumbers.value;
    fake.emit('menu-toggle-line-numbers');
    expect(state.showLineNumbers.value).toBe(!lines);
    fake.emit('shell-close-requested');
    fake.emit('window-close-requested');
    fake.emit('app-quit-requested');
    expect(screens.handleQuit).toHaveBeenCalledTimes(3);
    fake.emit('vault-locked');
    expect(screens.vaultLocked).toHaveBeenCalledTimes(1);
  });

  it('menu-archive-stale reloads the notes only when something was archived', async () => {
    const counts = [0, 0, 2]; // startup, then two menu choices
    await boot(shellWith({}, { archive_notes: () => counts.shift() ?? 0 }));
    await settle();
    screens.loadNotes.mockClear();
    fake.emit('menu-archive-stale');
    await settle();
    expect(screens.loadNotes).not.toHaveBeenCalled();
    fake.emit('menu-archive-stale');
    await settle();
    expect(screens.loadNotes).toHaveBeenCalledTimes(1);
  });

  it('outside the Linux desktop Help and the close button are left alone', async () => {
    const state = await boot(shellWith({}, { 'shell:os_type': () => 'windows' }));
    await settle();
    expect(state.isLinuxDesktop.value).toBe(false);
    expect(document.documentElement.hasAttribute('data-platform')).toBe(false);
    fake.emit('menu-help');
    fake.emit('shell-close-requested');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'F1', bubbles: true }));
    expect(state.showHelp.value).toBe(false);
    expect(screens.handleQuit).not.toHaveBeenCalled();
  });
});
