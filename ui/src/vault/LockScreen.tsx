import { useEffect, useRef } from 'preact/hooks';
import { TooltipButton } from '../components/TooltipButton';
import { showSecurity } from '../state';
import { passwordInput, submitPassword, vaultBusy, vaultInitialized } from './actions';

export function LockScreen() {
  const initialized = vaultInitialized.value;
  const field = useRef<HTMLInputElement>(null);
  // The field takes the focus when the screen appears, so typing and Enter just work.
  useEffect(() => field.current?.focus(), []);
  return (
    <div class="vault-lock">
      <div class="vault-lock-icon" aria-hidden="true">
        🔒
      </div>
      <h2 class="vault-lock-title">Rudav-A Encrypted Secrets</h2>
      <p class="vault-lock-hint">
        {initialized
          ? 'Enter your master key credentials to unlock safe data.'
          : 'Initialize a new secure AES-256 vault by setting a master key password.'}
      </p>
      <div class="vault-lock-form">
        <input
          type="password"
          class="vault-password"
          placeholder="Enter Master Password"
          aria-label="Master password"
          ref={field}
          autocomplete="off"
          spellcheck={false}
          value={passwordInput.value}
          onInput={(e) => (passwordInput.value = e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void submitPassword();
            }
          }}
        />
        <TooltipButton
          class="btn accent vault-submit"
          tooltip={
            initialized
              ? 'Unlock your encrypted secrets with your master password'
              : 'Create a new encrypted vault with a master password'
          }
          aria-busy={vaultBusy.value}
          onClick={() => void submitPassword()}
        >
          {initialized ? 'Unlock Vault' : 'Initialize Vault'}
        </TooltipButton>
        <button type="button" class="link-button vault-security-button" onClick={() => (showSecurity.value = true)}>
          Security settings
        </button>
      </div>
    </div>
  );
}
