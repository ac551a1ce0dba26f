// State and operations of the About dialog. The state lives as long as the page, so a check
// or an installation started before the dialog was closed shows its result when it reopens.
import { signal } from '@preact/signals';
import { invoke, type AppVersionInfo } from '../commands';
import { aboutAutoCheck, showAbout } from '../state';
import * as updater from '../updater';
import type { Update } from '../updater';

export const versionInfo = signal<AppVersionInfo | null>(null);
export const updateStatus = signal<string | null>(null);
export const pendingUpdate = signal<Update | null>(null);
export const checking = signal(false);
export const installing = signal(false);

export type CheckResult =
  | { status: 'available'; message: string; update: Update }
  | { status: 'latest'; message: string }
  | { status: 'error'; message: string };

export type InstallResult = { ok: true } | { ok: false; message: string };

export const FALLBACK_VERSION = 'v2.1 beta';

/** An error object's own message, else the fallback. */
function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message !== '' ? error.message : fallback;
}

export async function checkForUpdates(): Promise<CheckResult> {
  try {
    const update = await updater.check();
    if (!update) return { status: 'latest', message: "You're on the latest version." };
    return { status: 'available', update, message: `Version ${update.version} is available.` };
  } catch (e) {
    return { status: 'error', message: failureText(e, 'Could not check for updates.') };
  }
}

/**
 * Installs the update and asks for a restart, which the back end turns into its quit request.
 * The shell installs the release its last check found; the page's checks and the shell's are
 * the same ones, so that is `_update`.
 */
export async function installUpdate(_update: Update): Promise<InstallResult> {
  try {
    await updater.downloadAndInstall();
    await updater.restart();
    return { ok: true };
  } catch (e) {
    return { ok: false, message: failureText(e, 'Update installation failed.') };
  }
}

export async function loadVersionInfo(): Promise<void> {
  try {
    versionInfo.value = await invoke('get_app_version_info');
  } catch {
    /* the built-in label stays */
  }
}

/** The check behind the action button and the automatic check. */
export async function runCheck(): Promise<void> {
  // One check at a time, and none while an installation relies on the found update.
  if (checking.value || installing.value) return;
  checking.value = true;
  updateStatus.value = null;
  pendingUpdate.value = null;
  const result = await checkForUpdates();
  if (result.status === 'available') pendingUpdate.value = result.update;
  updateStatus.value = result.message;
  checking.value = false;
}

export async function runInstall(): Promise<void> {
  const update = pendingUpdate.value;
  if (!update || checking.value || installing.value) return;
  installing.value = true;
  const result = await installUpdate(update);
  // On success the quit flow ends the process; the dialog stays as it is meanwhile.
  if (result.ok) return;
  updateStatus.value = result.message;
  installing.value = false;
}

export function onActionButton(): void {
  void (pendingUpdate.value ? runInstall() : runCheck());
}

export function actionLabel(): string {
  if (checking.value) return 'Checking…';
  if (installing.value) return 'Installing…';
  if (pendingUpdate.value) return 'Install Update';
  return 'Check for Updates';
}

export const actionDisabled = (): boolean => checking.value || installing.value;

export function channelNote(): string {
  return versionInfo.value?.channel === 'alpha'
    ? 'Linux and Windows builds are alpha — updates ship after platform QA.'
    : 'macOS beta channel — check for updates anytime.';
}

/** Runs when the dialog opens and whenever the auto-check flag changes while it is open. */
export function onAboutOpened(autoCheck: boolean): void {
  void loadVersionInfo();
  if (autoCheck) void runCheck();
}

/**
 * "Check for Updates…": opens the dialog with a check. When it is already open with the flag
 * set, no state changes, so the check is started here.
 */
export function openAboutWithCheck(): void {
  if (showAbout.peek() && aboutAutoCheck.peek()) {
    onAboutOpened(true);
    return;
  }
  aboutAutoCheck.value = true;
  showAbout.value = true;
}

export function closeAbout(): void {
  showAbout.value = false;
  aboutAutoCheck.value = false;
}
