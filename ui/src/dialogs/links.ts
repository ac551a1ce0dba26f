// The maker's web address and the support e-mail address, build settings the shell hands out.
import { signal } from '@preact/signals';
import { isDesktopShell } from '../bridge';
import { invoke, type AppLinks } from '../commands';
import { errorText, openExternal } from '../platform';

export type { AppLinks };

export const appLinks = signal<AppLinks | null>(null);
let loading: Promise<AppLinks | null> | null = null;

/** Asks once; a failure is logged and asked again next time. */
export function loadAppLinks(): Promise<AppLinks | null> {
  if (appLinks.value) return Promise.resolve(appLinks.value);
  if (!isDesktopShell) return Promise.resolve(null);
  loading ??= invoke('shell:app_links')
    .then((links) => (appLinks.value = links))
    .catch((e: unknown) => {
      console.error('Failed to read the app links:', errorText(e));
      loading = null;
      return null;
    });
  return loading;
}

export async function openMakerSite(): Promise<void> {
  const links = await loadAppLinks();
  if (links) openExternal(links.maker_url);
}

export async function mailSupport(): Promise<void> {
  const links = await loadAppLinks();
  if (links) openExternal(`mailto:${links.support_email}`);
}
