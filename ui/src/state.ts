// Page-wide state. Signals are read through `.value`, so timers and listeners registered
// once always see the latest values.
import { signal } from '@preact/signals';

export type Tab = 'scratch' | 'vault' | 'secrets';
export type Theme = 'light' | 'dark' | 'system';

export const activeTab = signal<Tab>('scratch');
export const theme = signal<Theme>('dark');
export const clipboardFilterEnabled = signal(true);
export const isLinuxDesktop = signal(false);
export const showLineNumbers = signal(false);
export const versionLabel = signal('v2.1 beta');
export const summonLabel = signal('Alt+Space');
export const messageText = signal<string | null>(null);
export const showPalette = signal(false);
export const showClipboard = signal(false);
export const showAbout = signal(false);
export const aboutAutoCheck = signal(false);
export const showHelp = signal(false);
export const settingsLoaded = signal(false);
export const showSecurity = signal(false);
/** Seconds a copied secret stays on the clipboard; 0 = until the vault locks. */
export const clipboardClearSeconds = signal(30);
/** Lock the vault with the screen and before the system sleeps. */
export const lockOnScreenLock = signal(true);
/** Minutes without input before the vault locks; 0 = never. */
export const lockMinutes = signal(10);
