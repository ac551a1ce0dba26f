// Vault screen operations.
import { signal } from '@preact/signals';
import { invoke } from '../commands';

export const vaultInitialized = signal(false);
export const vaultUnlocked = signal(false);

export async function loadVaultStatus(): Promise<void> {
  try {
    vaultInitialized.value = await invoke('is_vault_initialized');
    vaultUnlocked.value = await invoke('is_vault_unlocked');
  } catch {
    /* keeps the lock screen */
  }
}
