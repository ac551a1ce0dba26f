import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { handleKey } from './keys';
import * as state from './state';
import { isEphemeral, showUnsavedDialog } from './notes/state';
import { paletteQuery, selectedClipIdx, selectedPaletteIdx } from './clipboard/actions';

const screens = vi.hoisted(() => ({
  saveNoteNow: vi.fn(async (_o?: { promoteToSaved?: boolean }) => {}),
  createNewDraft: vi.fn(async () => {}),
  loadClipboardHistory: vi.fn(async () => {}),
}));
vi.mock('./notes/actions', () => ({ saveNoteNow: screens.saveNoteNow, createNewDraft: screens.createNewDraft }));
vi.mock('./clipboard/actions', async () => {
  const { signal } = await import('@preact/signals');
  return {
    loadClipboardHistory: screens.loadClipboardHistory,
    paletteQuery: signal(''),
    selectedPaletteIdx: signal(0),
    selectedClipIdx: signal(0),
  };
});

type Mods = { ctrl?: boolean; meta?: boolean; shift?: boolean };

// Sends a key press from an element the way the browser does; returns whether the page
// suppressed the default and whether the event went on past the document.
function press(key: string, mods: Mods = {}, from: Element = document.body) {
  let reachedWindow = false;
  const onWindow = () => (reachedWindow = true);
  window.addEventListener('keydown', onWindow);
  const event = new KeyboardEvent('keydown', {
    key,
    ctrlKey: !!mods.ctrl,
    metaKey: !!mods.meta,
    shiftKey: !!mods.shift,
    bubbles: true,
    cancelable: true,
  });
  from.dispatchEvent(event);
  window.removeEventListener('keydown', onWindow);
  return { prevented: event.defaultPrevented, stopped: !reachedWindow };
}

function field(html: string): HTMLElement {
  document.body.innerHTML = html;
  return document.body.firstElementChild as HTMLElement;
}

beforeAll(() => document.addEventListener('keydown', handleKey));
afterAll(() => document.removeEventListener('keydown', handleKey));

beforeEach(() => {
  for (const fn of Object.values(screens)) fn.mockClear();
  document.body.innerHTML = '';
  state.activeTab.value = 'scratch';
  state.isLinuxDesktop.value = true;
  for (const s of [state.showPalette, state.showClipboard, state.showAbout, state.showHelp, showUnsavedDialog]) {
    s.value = false;
  }
  state.messageText.value = null;
  isEphemeral.value = true;
});

describe('window-wide keys', () => {
  it('Ctrl+P flips the palette outside text fields, with or without Shift, and closes the clipboard panel', () => {
    paletteQuery.value = 'json';
    selectedPaletteIdx.value = 4;
    state.showClipboard.value = true;
    expect(press('p', { ctrl: true }).prevented).toBe(true);
    expect([state.showPalette.value, state.showClipboard.value]).toEqual([true, false]);
    expect([paletteQuery.value, selectedPaletteIdx.value]).toEqual(['', 0]);
    press('P', { ctrl: true, shift: true });
    expect(state.showPalette.value).toBe(false);
    press('P', { meta: true, shift: true }, field('<input type="checkbox">'));
    expect(state.showPalette.value).toBe(true);
  });

  it.each([
    ['a text input', '<input type="text">'],
    ['a search box', '<input type="search">'],
    ['an input without a type', '<input>'],
    ['a text area', '<textarea></textarea>'],
    ['an editable element', '<div contenteditable="true"></div>'],
  ])('Ctrl+P and Ctrl+Shift+P typed in %s are left to it', (_, html) => {
    const el = field(html);
    expect(press('p', { ctrl: true }, el).prevented).toBe(false);
    expect(press('P', { ctrl: true, shift: true }, el).prevented).toBe(false);
    expect(state.showPalette.value).toBe(false);
  });

  it('Ctrl+Shift+V toggles the clipboard panel, reloading the history each time, and closes the palette', () => {
    state.showPalette.value = true;
    selectedClipIdx.value = 5;
    expect(press('V', { ctrl: true, shift: true }).prevented).toBe(true);
    expect([state.showClipboard.value, state.showPalette.value, selectedClipIdx.value]).toEqual([true, false, 0]);
    press('v', { ctrl: true, shift: true }, field('<textarea></textarea>'));
    expect(state.showClipboard.value).toBe(false);
    expect(screens.loadClipboardHistory).toHaveBeenCalledTimes(2);
    expect(press('v', { ctrl: true }).prevented).toBe(false);
  });

  it('Escape closes the palette and the clipboard panel but never the dialogs', () => {
    state.showPalette.value = true;
    state.showClipboard.value = true;
    state.showAbout.value = true;
    state.showHelp.value = true;
    state.messageText.value = 'Vault is locked';
    showUnsavedDialog.value = true;
    press('Escape');
    expect([state.showPalette.value, state.showClipboard.value]).toEqual([false, false]);
    expect([state.showAbout.value, state.showHelp.value, state.messageText.value, showUnsavedDialog.value]).toEqual([
      true,
      true,
      'Vault is locked',
      true,
    ]);
  });

  it('Ctrl+S saves, promoting a draft and keeping a saved note saved, from anywhere including text fields', () => {
    const r = press('s', { ctrl: true }, field('<textarea></textarea>'));
    expect(r).toEqual({ prevented: true, stopped: true });
    isEphemeral.value = false;
    press('S', { meta: true });
    expect(screens.saveNoteNow.mock.calls).toEqual([[{ promoteToSaved: true }], [{ promoteToSaved: false }]]);
    expect(press('s', { ctrl: true, shift: true }).prevented).toBe(false);
    expect(screens.saveNoteNow).toHaveBeenCalledTimes(2);
  });

  it('Ctrl+N starts a draft from anywhere; with Shift it is not the page\'s', () => {
    expect(press('n', { ctrl: true }, field('<input type="text">'))).toEqual({ prevented: true, stopped: true });
    expect(screens.createNewDraft).toHaveBeenCalledTimes(1);
    expect(press('N', { ctrl: true, shift: true }).prevented).toBe(false);
    expect(screens.createNewDraft).toHaveBeenCalledTimes(1);
  });

  it('on the Secrets tab Ctrl+S and Ctrl+N are swallowed without acting', () => {
    state.activeTab.value = 'secrets';
    expect(press('s', { ctrl: true })).toEqual({ prevented: true, stopped: true });
    expect(press('n', { ctrl: true })).toEqual({ prevented: true, stopped: true });
    expect(screens.saveNoteNow).not.toHaveBeenCalled();
    expect(screens.createNewDraft).not.toHaveBeenCalled();
  });

  it('F1 opens Help only on the Linux desktop', () => {
    state.isLinuxDesktop.value = false;
    expect(press('F1').prevented).toBe(false);
    expect(state.showHelp.value).toBe(false);
    state.isLinuxDesktop.value = true;
    expect(press('F1').prevented).toBe(true);
    expect(state.showHelp.value).toBe(true);
  });
});
