// Vault screen state and operations. The page only sends vault commands and shows their
// answers; a secret's value reaches it only on request and is held in one place,
// `revealedValue`, while its row shows it.
import { signal } from '@preact/signals';
import { invoke, type SecretMeta } from '../commands';
import { errorText, showMessage } from '../platform';
import { clipboardClearSeconds } from '../state';

export const vaultInitialized = signal(false);
export const vaultUnlocked = signal(false);
export const passwordInput = signal('');
export const secretList = signal<SecretMeta[]>([]);
export const revealedIndex = signal<number | null>(null);
export const revealedValue = signal('');
export const showAddForm = signal(false);
export const newSecretName = signal('');
export const newSecretPath = signal('');
export const newSecretValue = signal('');
/** True while a command that changes the vault is waiting for its answer. */
export const vaultBusy = signal(false);

export function hideRevealed(): void {
  revealedIndex.value = null;
  revealedValue.value = '';
}

// One vault-changing command at a time: a second click while one is waiting would send a
// wrong password twice (two throttled failures), add a secret twice or, for a delete,
// remove the row that moved into the deleted one's index.
async function exclusive(run: () => Promise<void>): Promise<void> {
  if (vaultBusy.value) return;
  vaultBusy.value = true;
  try {
    await run();
  } finally {
    vaultBusy.value = false;
  }
}

export async function loadVaultStatus(): Promise<void> {
  try {
    const initialized = await invoke('is_vault_initialized');
    const unlocked = await invoke('is_vault_unlocked');
    vaultInitialized.value = initialized;
    vaultUnlocked.value = unlocked;
    if (unlocked) await loadSecretMetadata();
  } catch (e) {
    console.error('Failed to load vault status:', errorText(e));
  }
}

export async function loadSecretMetadata(): Promise<void> {
  try {
    secretList.value = await invoke('list_secret_metadata');
  } catch (e) {
    console.error('Failed to load secret metadata:', errorText(e));
    secretList.value = [];
  }
}

/** The lock screen's button and Enter: set up a new vault, or unlock the existing one. */
export function submitPassword(): Promise<void> {
  return vaultInitialized.value ? unlockVault() : initializeVault();
}

export function initializeVault(): Promise<void> {
  if (passwordInput.value === '') return Promise.resolve();
  return exclusive(async () => {
    try {
      await invoke('initialize_vault', { password: passwordInput.value });
    } catch (e) {
      showMessage(`Failed to initialize: ${errorText(e)}`);
      return;
    }
    vaultInitialized.value = true;
    vaultUnlocked.value = true;
    passwordInput.value = '';
    hideRevealed();
    await loadSecretMetadata();
  });
}

export function unlockVault(): Promise<void> {
  if (passwordInput.value === '') return Promise.resolve();
  return exclusive(async () => {
    try {
      await invoke('unlock_vault', { password: passwordInput.value });
    } catch (e) {
      showMessage(errorText(e));
      return;
    }
    vaultUnlocked.value = true;
    passwordInput.value = '';
    hideRevealed();
    await loadSecretMetadata();
  });
}

export function lockVault(): Promise<void> {
  return exclusive(async () => {
    try {
      await invoke('lock_vault');
    } catch {
      return; // the registry stays as it was
    }
    vaultLocked();
  });
}

/**
 * The vault is locked: by the button, or by the back end on its own (screen lock, sleep,
 * idle), which says so with "vault-locked" also while the window is hidden.
 */
export function vaultLocked(): void {
  vaultUnlocked.value = false;
  passwordInput.value = '';
  secretList.value = [];
  hideRevealed();
  // A value typed into the add form and kept by Cancel is a secret too: it does not outlive
  // the unlocked session.
  newSecretValue.value = '';
}

/** What the page says after a copy: how long the secret stays on the clipboard. */
export function copiedMessage(name: string, clearSeconds: number): string {
  if (clearSeconds === 0) return `${name} copied. It stays on the clipboard until the vault locks.`;
  const unit = clearSeconds === 1 ? 'second' : 'seconds';
  return `${name} copied. The clipboard will be cleared in ${clearSeconds} ${unit}.`;
}

export function addSecret(): Promise<void> {
  if (newSecretName.value === '' || newSecretValue.value === '') return Promise.resolve();
  return exclusive(async () => {
    try {
      await invoke('add_secret', { name: newSecretName.value, path: newSecretPath.value, value: newSecretValue.value });
    } catch (e) {
      showMessage(`Failed to add secret: ${errorText(e)}`);
      return;
    }
    newSecretName.value = '';
    newSecretPath.value = '';
    newSecretValue.value = '';
    showAddForm.value = false;
    hideRevealed();
    await loadSecretMetadata();
  });
}

export function deleteSecret(index: number): Promise<void> {
  return exclusive(async () => {
    try {
      await invoke('delete_secret', { index });
    } catch (e) {
      showMessage(`Failed to delete secret: ${errorText(e)}`);
      return;
    }
    hideRevealed();
    await loadSecretMetadata();
  });
}

export async function copySecret(secret: SecretMeta): Promise<void> {
  try {
    await invoke('copy_secret_to_clipboard', { index: secret.index });
    showMessage(copiedMessage(secret.name, clipboardClearSeconds.value));
  } catch (e) {
    showMessage(`Copy failed: ${errorText(e)}`);
  }
}

/** The row's Show/Hide button. */
export async function toggleReveal(index: number): Promise<void> {
  if (revealedIndex.value === index) {
    hideRevealed();
    return;
  }
  let value: string;
  try {
    value = await invoke('reveal_secret_value', { index });
  } catch (e) {
    showMessage(`Could not reveal secret: ${errorText(e)}`);
    return;
  }
  revealedIndex.value = index;
  revealedValue.value = value;
}
