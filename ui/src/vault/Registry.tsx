import { TooltipButton } from '../components/TooltipButton';
import type { SecretMeta } from '../commands';
import { showSecurity } from '../state';
import {
  addSecret,
  copySecret,
  deleteSecret,
  lockVault,
  newSecretName,
  newSecretPath,
  newSecretValue,
  revealedIndex,
  revealedValue,
  secretList,
  showAddForm,
  toggleReveal,
} from './actions';

const MASK = `${'•'.repeat(16)} (Click to Copy)`;

function AddForm() {
  return (
    <div class="vault-add-form">
      <h3>Register Secure Credential</h3>
      <div class="vault-add-fields">
        <input
          type="text"
          class="vault-field"
          placeholder="Key Name (e.g. OPENAI_KEY)"
          spellcheck={false}
          value={newSecretName.value}
          onInput={(e) => (newSecretName.value = e.currentTarget.value)}
        />
        <input
          type="text"
          class="vault-field"
          placeholder="Project Mapping Path (Optional)"
          spellcheck={false}
          value={newSecretPath.value}
          onInput={(e) => (newSecretPath.value = e.currentTarget.value)}
        />
        <input
          type="password"
          class="vault-field"
          placeholder="Secret Value / API Token"
          autocomplete="off"
          spellcheck={false}
          value={newSecretValue.value}
          onInput={(e) => (newSecretValue.value = e.currentTarget.value)}
        />
      </div>
      <div class="vault-add-actions">
        <TooltipButton
          class="btn"
          tooltip="Close the add-secret form without saving"
          onClick={() => (showAddForm.value = false)}
        >
          Cancel
        </TooltipButton>
        <TooltipButton
          class="btn accent"
          tooltip="Encrypt and store this credential in the vault"
          onClick={() => void addSecret()}
        >
          Save Securely
        </TooltipButton>
      </div>
    </div>
  );
}

function SecretRow({ secret }: { secret: SecretMeta }) {
  const shown = revealedIndex.value === secret.index;
  return (
    <tr>
      <td class="secret-name">{secret.name}</td>
      <td class={`secret-path${secret.path === '' ? ' unmapped' : ''}`}>{secret.path || 'Global / Unmapped'}</td>
      <td class="secret-value">
        <span class="tooltip-wrap">
          <span
            class={`secret-value-text${shown ? ' shown selectable' : ''}`}
            role="button"
            tabIndex={0}
            onClick={() => void copySecret(secret)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                void copySecret(secret);
              }
            }}
          >
            {shown ? revealedValue.value : MASK}
          </span>
          <span class="tooltip" role="tooltip">
            Click to copy this secret to your clipboard
          </span>
        </span>
      </td>
      <td class="secret-actions">
        <TooltipButton
          class="btn-small secret-toggle"
          tooltip={shown ? 'Hide the secret value on screen' : 'Temporarily show the secret value on screen'}
          onClick={() => void toggleReveal(secret.index)}
        >
          {shown ? 'Hide' : 'Show'}
        </TooltipButton>
        <TooltipButton
          class="btn-small danger secret-delete"
          tooltip="Remove this secret from the vault permanently"
          onClick={() => void deleteSecret(secret.index)}
        >
          Delete
        </TooltipButton>
      </td>
    </tr>
  );
}

export function Registry() {
  const secrets = secretList.value;
  return (
    <div class="vault-registry">
      <header class="vault-registry-header">
        <div>
          <h2>Rudav-A Credentials Registry</h2>
          <p>Highly secure offline keys, tokens, and SSH configurations</p>
        </div>
        <div class="vault-registry-buttons">
          <TooltipButton
            class="btn accent vault-add"
            tooltip="Add an API key, token, or password to the encrypted vault"
            onClick={() => (showAddForm.value = true)}
          >
            + Add Secret Key
          </TooltipButton>
          <TooltipButton
            class="btn vault-security-button"
            tooltip="Clipboard clearing and automatic lock"
            onClick={() => (showSecurity.value = true)}
          >
            Security
          </TooltipButton>
          <TooltipButton
            class="btn vault-lock-button"
            tooltip="Lock the vault and clear secrets from memory"
            onClick={() => void lockVault()}
          >
            Lock Vault
          </TooltipButton>
        </div>
      </header>
      {showAddForm.value && <AddForm />}
      <div class="vault-table-wrap">
        <table class="vault-table">
          <thead>
            <tr>
              <th>Secret Name</th>
              <th>Project Mapping Path</th>
              <th>Token / Key Value</th>
              <th class="col-actions">Actions</th>
            </tr>
          </thead>
          <tbody>
            {secrets.length === 0 ? (
              <tr>
                <td colSpan={4} class="vault-empty">
                  No secrets registered yet. Click "+ Add Secret Key" to secure your first credential!
                </td>
              </tr>
            ) : (
              secrets.map((s) => <SecretRow key={s.index} secret={s} />)
            )}
          </tbody>
        </table>
      </div>
    </div>
  );
}
