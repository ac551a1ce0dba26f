import './vault.css';
import { vaultUnlocked } from './actions';
import { LockScreen } from './LockScreen';
import { Registry } from './Registry';

export function VaultScreen() {
  return (
    <section class="vault" aria-label="Secrets">
      {vaultUnlocked.value ? <Registry /> : <LockScreen />}
    </section>
  );
}
