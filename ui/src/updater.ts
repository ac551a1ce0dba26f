// The shell's update checker and process service, typed for the page. Failures reject
// with an Error carrying the shell's own message, so a dialog can show it as it is.
import { listen, rawInvoke } from './bridge';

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

export const PROGRESS_EVENT = 'update-download-progress';

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(typeof reason === 'string' ? reason : String(reason));
}

async function call(service: string): Promise<unknown> {
  try {
    return await rawInvoke(service);
  } catch (e) {
    throw asError(e);
  }
}

/** The newer release, or null when the running version is the newest. */
export async function check(): Promise<Update | null> {
  return (await call('shell:update_check')) as Update | null;
}

/** Downloads, verifies and installs the release found by the last check(). */
export async function downloadAndInstall(onProgress?: (progress: DownloadProgress) => void): Promise<void> {
  const off = onProgress ? listen(PROGRESS_EVENT, (p) => onProgress(p as DownloadProgress)) : () => {};
  try {
    await call('shell:update_install');
  } finally {
    off();
  }
}

/** Asks to end the program; the back end answers with "app-quit-requested". */
export async function restart(): Promise<void> {
  await call('shell:process_restart');
}
