import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { h, render } from 'preact';
import { act } from 'preact/test-utils';

vi.mock('../updater', () => ({ check: vi.fn(), downloadAndInstall: vi.fn(), restart: vi.fn() }));
vi.mock('../commands', () => ({ invoke: vi.fn() }));

import * as updater from '../updater';
import * as commands from '../commands';
import type { AppVersionInfo } from '../commands';
import type { Update } from '../updater';
import { aboutAutoCheck, isLinuxDesktop, showAbout, showHelp } from '../state';
import {
  checkForUpdates,
  checking,
  closeAbout,
  installUpdate,
  installing,
  openAboutWithCheck,
  pendingUpdate,
  updateStatus,
  versionInfo,
} from './about';
import { InfoDialogs } from './Dialogs';

const check = vi.mocked(updater.check);
const install = vi.mocked(updater.downloadAndInstall);
const restart = vi.mocked(updater.restart);
const invoke = vi.mocked(commands.invoke);

const UPDATE: Update = { version: '2.1.1', current_version: '2.1.0-beta.4', date: '', body: '' };
const VERSION: AppVersionInfo = { version: '2.1.0-beta.4', channel: 'alpha', display_version: 'v2.1.0-beta.4' };

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

let root: HTMLElement;
// Lets every pending promise chain finish and the dialog render the outcome.
const flush = () => act(() => new Promise<void>((r) => setTimeout(r, 0)));
const dialog = () => root.querySelector('#about-dialog');
const button = () => root.querySelector<HTMLButtonElement>('.about-action')!;
const status = () => root.querySelector('.about-status')?.textContent ?? null;
const text = (css: string) => root.querySelector(css)?.textContent ?? null;

// The menu's two ways in, as the page's event listeners do them.
const menuAbout = () =>
  act(() => {
    aboutAutoCheck.value = false;
    showAbout.value = true;
  });
const menuCheck = () => act(() => openAboutWithCheck());

beforeEach(() => {
  vi.resetAllMocks();
  invoke.mockResolvedValue(VERSION as never);
  for (const s of [versionInfo, updateStatus, pendingUpdate]) s.value = null;
  checking.value = installing.value = false;
  showAbout.value = aboutAutoCheck.value = showHelp.value = false;
  root = document.createElement('div');
  document.body.append(root);
  render(h(InfoDialogs, null), root);
});

afterEach(() => {
  render(null, root);
  root.remove();
});

describe('checkForUpdates and installUpdate', () => {
  it.each([
    ['no newer version', () => Promise.resolve(null), { status: 'latest', message: "You're on the latest version." }],
    ['a newer version', () => Promise.resolve(UPDATE), { status: 'available', update: UPDATE, message: 'Version 2.1.1 is available.' }],
    ['an error object', () => Promise.reject(new Error('Malformed update manifest')), { status: 'error', message: 'Malformed update manifest' }],
    ['an error without a message', () => Promise.reject(new Error('')), { status: 'error', message: 'Could not check for updates.' }],
    ['something else', () => Promise.reject('offline'), { status: 'error', message: 'Could not check for updates.' }],
  ])('check: %s', async (_name, answer, expected) => {
    check.mockImplementation(answer as () => Promise<Update | null>);
    expect(await checkForUpdates()).toEqual(expected);
  });

  it('installs, then asks for the restart; any failure answers its message and skips the restart', async () => {
    const calls: string[] = [];
    install.mockImplementation(async () => void calls.push('install'));
    restart.mockImplementation(async () => void calls.push('restart'));
    expect(await installUpdate(UPDATE)).toEqual({ ok: true });
    expect(calls).toEqual(['install', 'restart']);

    install.mockRejectedValueOnce(new Error('Invalid update signature'));
    expect(await installUpdate(UPDATE)).toEqual({ ok: false, message: 'Invalid update signature' });
    install.mockRejectedValueOnce(42);
    expect(await installUpdate(UPDATE)).toEqual({ ok: false, message: 'Update installation failed.' });
    expect(restart).toHaveBeenCalledTimes(1);
    restart.mockRejectedValueOnce(new Error('no restart'));
    expect(await installUpdate(UPDATE)).toEqual({ ok: false, message: 'no restart' });
  });
});

describe('About dialog', () => {
  it('opens from "About" without a check, showing the built-in version until the record arrives', async () => {
    const version = deferred<AppVersionInfo>();
    invoke.mockReturnValue(version.promise as never);
    await menuAbout();
    expect(dialog()?.getAttribute('aria-labelledby')).toBe('about-dialog-title');
    expect(text('#about-dialog-title')).toBe('About Tovrin Quobe');
    expect(root.querySelector('[aria-label="Close About dialog"]')?.textContent).toBe('✕');
    expect(text('.about-version')).toBe('v2.1 beta');
    expect(root.querySelector('.about-full-version')).toBeNull();
    expect(text('.about-channel')).toBe('macOS beta channel — check for updates anytime.');
    expect(button().textContent).toBe('Check for Updates');
    expect(button().disabled).toBe(false);
    expect(status()).toBeNull();

    await act(async () => version.resolve(VERSION));

    await flush();
    expect(invoke).toHaveBeenCalledWith('get_app_version_info');
    expect(text('.about-version')).toBe('v2.1.0-beta.4');
    expect(text('.about-full-version')).toBe('2.1.0-beta.4');
    expect(text('.about-channel')).toBe('Linux and Windows builds are alpha — updates ship after platform QA.');
    expect(check).not.toHaveBeenCalled();
  });

  it('keeps the built-in version when the record cannot be read', async () => {
    invoke.mockRejectedValue('Unknown command');
    await menuAbout();
    await flush();
    expect(text('.about-version')).toBe('v2.1 beta');
    expect(text('.about-channel')).toBe('macOS beta channel — check for updates anytime.');
  });

  it('"Check for Updates…" checks at once: "Checking…" disabled with no status, then the answer', async () => {
    const answer = deferred<Update | null>();
    check.mockReturnValue(answer.promise);
    await menuCheck();
    expect(check).toHaveBeenCalledTimes(1);
    expect(button().textContent).toBe('Checking…');
    expect(button().disabled).toBe(true);
    expect(status()).toBeNull();

    await act(async () => answer.resolve(null));

    await flush();
    expect(status()).toBe("You're on the latest version.");
    expect(button().textContent).toBe('Check for Updates');
    expect(button().disabled).toBe(false);
  });

  it('"Check for Updates…" on an open dialog checks again, whichever way it was opened', async () => {
    check.mockResolvedValue(null);
    await menuAbout();
    await flush();
    expect(check).not.toHaveBeenCalled();
    await menuCheck();
    await flush();
    expect(check).toHaveBeenCalledTimes(1);
    await menuCheck();
    await flush();
    expect(check).toHaveBeenCalledTimes(2);
    // A request while a check runs joins it rather than starting a second one.
    const slow = deferred<Update | null>();
    check.mockReturnValue(slow.promise);
    await menuCheck();
    await menuCheck();
    expect(check).toHaveBeenCalledTimes(3);
    await act(async () => slow.resolve(null));
    await flush();
  });

  it('a found update survives closing and reopening; the action button then installs it', async () => {
    check.mockResolvedValue(UPDATE);
    await menuCheck();
    await flush();
    expect(status()).toBe('Version 2.1.1 is available.');
    expect(button().textContent).toBe('Install Update');

    await act(() => root.querySelector<HTMLButtonElement>('[aria-label="Close About dialog"]')!.click());
    expect(dialog()).toBeNull();
    expect(showAbout.value || aboutAutoCheck.value).toBe(false);
    await menuAbout();
    await flush();
    expect(status()).toBe('Version 2.1.1 is available.');
    expect(button().textContent).toBe('Install Update');
    expect(check).toHaveBeenCalledTimes(1);

    // A refused package: its message, and the installation is offered again.
    const refused = deferred<void>();
    install.mockReturnValue(refused.promise);
    await act(() => button().click());
    expect(button().textContent).toBe('Installing…');
    expect(button().disabled).toBe(true);
    await act(async () => refused.reject(new Error('Invalid update signature: the signature does not match')));
    await flush();
    expect(status()).toBe('Invalid update signature: the signature does not match');
    expect(button().textContent).toBe('Install Update');
    expect(button().disabled).toBe(false);
    expect(restart).not.toHaveBeenCalled();

    // A good one asks for the restart; the quit flow takes it from there.
    install.mockResolvedValue(undefined);
    restart.mockResolvedValue(undefined);
    await act(() => button().click());
    await flush();
    expect(restart).toHaveBeenCalledTimes(1);
    expect(button().textContent).toBe('Installing…');
    expect(check).toHaveBeenCalledTimes(1);
  });

  it('a check started before closing shows its result on reopening; a failed check drops the found update', async () => {
    check.mockResolvedValueOnce(UPDATE);
    await menuCheck();
    await flush();
    const answer = deferred<Update | null>();
    check.mockReturnValue(answer.promise);
    await menuCheck();
    expect(button().textContent).toBe('Checking…');
    await act(() => closeAbout());
    await act(async () => answer.reject(new Error('Could not download the update manifest: timeout')));
    await flush();
    await menuAbout();
    expect(status()).toBe('Could not download the update manifest: timeout');
    expect(button().textContent).toBe('Check for Updates');
    expect(pendingUpdate.value).toBeNull();
  });

  it('closes on a backdrop click but not on a click inside the panel', async () => {
    await menuAbout();
    const backdrop = dialog()!.parentElement!;
    await act(() => void dialog()!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(showAbout.value).toBe(true);
    await act(() => void backdrop.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(dialog()).toBeNull();
  });
});

describe('Help dialog', () => {
  it('never opens outside the Linux desktop', async () => {
    isLinuxDesktop.value = false;
    await act(() => {
      showHelp.value = true;
    });
    expect(root.querySelector('#help-dialog')).toBeNull();
    await act(() => {
      isLinuxDesktop.value = true;
    });
    expect(root.querySelectorAll('#help-dialog .help-section h3')).toHaveLength(6);
    await act(() => root.querySelector<HTMLButtonElement>('[aria-label="Close Help dialog"]')!.click());
    expect(showHelp.value).toBe(false);
    isLinuxDesktop.value = false;
  });
});
