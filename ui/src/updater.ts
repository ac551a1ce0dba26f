// The shell's update checker and process service, typed for the page. Failures reject
// with an Error carrying the shell's own message, so a dialog can show it as it is.
import { invoke, listen, type DownloadProgress, type Update } from './commands';

export type { DownloadProgress, Update };

export const PROGRESS_EVENT = 'update-download-progress';

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(typeof reason === 'string' ? reason : String(reason));
}

async function call<T>(sent: Promise<T>): Promise<T> {
  try {
    return await sent;
  } catch (e) {
    throw asError(e);
  }
}

/** The newer release, or null when the running version is the newest. */
export async function check(): Promise<Update | null> {
  return call(invoke('shell:update_check'));
}

/** Downloads, verifies and installs the release found by the last check(). */
export async function downloadAndInstall(onProgress?: (progress: DownloadProgress) => void): Promise<void> {
  const off = onProgress ? listen(PROGRESS_EVENT, onProgress) : () => {};
  try {
    await call(invoke('shell:update_install'));
  } finally {
    off();
  }
}

/** Asks to end the program; the back end answers with "app-quit-requested". */
export async function restart(): Promise<void> {
  await call(invoke('shell:process_restart'));
}
