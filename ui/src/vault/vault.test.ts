import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { h, render } from 'preact';
import { isLinuxDesktop, messageText } from '../state';
import * as vault from './actions';
import { VaultScreen } from './VaultScreen';
import { cryptoSettled, openArgs, sealResult } from '../testing/backEndSeal';

type Secret = { name: string; path: string; value: string };
type Call = { cmd: string; args: Record<string, unknown> };

// Plays the back end behind the bridge: a vault in memory with the back end's messages.
// Replies go out on a later task, or wait in `held` while `hold` is set.
class FakeVault {
  calls: Call[] = [];
  password: string | null = null;
  unlocked = false;
  secrets: Secret[] = [];
  failWith: Record<string, string> = {};
  hold = false;
  held: (() => void)[] = [];
  // Secrets arrive sealed (seal.ts): they are opened first, and a revealed value goes back sealed.
  private readonly listener = async (event: Event) => {
    const { id, cmd, args: sealed } = JSON.parse((event as CustomEvent<string>).detail) as Call & { id: number };
    const call = { cmd, args: sealed };
    this.calls.push(call);
    let reply: { ok: boolean; value: string };
    try {
      const args = (call.args = await openArgs(cmd, sealed));
      reply = { ok: true, value: JSON.stringify((await sealResult(cmd, this.answer(cmd, args))) ?? null) };
    } catch (e) {
      reply = { ok: false, value: String(e) };
    }
    const send = () =>
      document.dispatchEvent(new CustomEvent('quobe-reply', { detail: JSON.stringify({ id, ...reply }) }));
    if (this.hold) this.held.push(send);
    else setTimeout(send, 0);
  };

  constructor() {
    document.addEventListener('quobe-invoke', this.listener);
  }
  stop() {
    document.removeEventListener('quobe-invoke', this.listener);
  }
  release() {
    this.hold = false;
    this.held.splice(0).forEach((send) => send());
  }
  sent(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  private secretAt(index: unknown): Secret {
    if (!this.unlocked) throw 'Vault is locked';
    const s = this.secrets[index as number];
    if (!s) throw 'Secret not found';
    return s;
  }

  private answer(cmd: string, a: Record<string, unknown>): unknown {
    if (this.failWith[cmd]) throw this.failWith[cmd];
    switch (cmd) {
      case 'is_vault_initialized':
        return this.password !== null;
      case 'is_vault_unlocked':
        return this.unlocked;
      case 'initialize_vault':
        if ((a.password as string).length < 8) throw 'Master password must be at least 8 characters';
        this.password = a.password as string;
        this.unlocked = true;
        this.secrets = [];
        return null;
      case 'unlock_vault':
        if (a.password !== this.password) throw 'Invalid password';
        this.unlocked = true;
        return null;
      case 'lock_vault':
        this.unlocked = false;
        return null;
      case 'list_secret_metadata':
        if (!this.unlocked) throw 'Vault is locked';
        return this.secrets.map((s, index) => ({ index, name: s.name, path: s.path }));
      case 'add_secret':
        if (!this.unlocked) throw 'Vault is locked';
        this.secrets.push({ name: a.name as string, path: a.path as string, value: a.value as string });
        return null;
      case 'delete_secret':
        this.secretAt(a.index);
        this.secrets.splice(a.index as number, 1);
        return null;
      case 'reveal_secret_value':
        return this.secretAt(a.index).value;
      case 'copy_secret_to_clipboard':
        this.secretAt(a.index);
        return null;
      default:
        throw `command ${cmd} not found`;
    }
  }
}

const settle = () => cryptoSettled(4);

let fake: FakeVault;
let root: HTMLElement;

const $ = (css: string) => root.querySelector(css) as HTMLElement | null;
const $$ = (css: string) => [...root.querySelectorAll<HTMLElement>(css)];
const button = (label: string) => {
  const b = $$('button').find((x) => x.textContent === label);
  if (!b) throw new Error(`no button "${label}"`);
  return b;
};
const typeInto = (el: HTMLElement | null, text: string) => {
  (el as HTMLInputElement).value = text;
  el!.dispatchEvent(new Event('input', { bubbles: true }));
};
const field = (placeholder: string) => $(`input[placeholder="${placeholder}"]`) as HTMLInputElement;
// Cell texts as shown, without the tooltips.
const rows = () =>
  $$('tbody tr').map((tr) =>
    [...tr.querySelectorAll('td')].map((td) => {
      const copy = td.cloneNode(true) as HTMLElement;
      copy.querySelectorAll('[role=tooltip]').forEach((t) => t.remove());
      return copy.textContent;
    }),
  );

function resetState() {
  vault.vaultInitialized.value = false;
  vault.vaultUnlocked.value = false;
  vault.passwordInput.value = '';
  vault.secretList.value = [];
  vault.hideRevealed();
  vault.showAddForm.value = false;
  vault.newSecretName.value = '';
  vault.newSecretPath.value = '';
  vault.newSecretValue.value = '';
  messageText.value = null;
}

/** An unlocked vault with the given secrets, shown on screen. */
async function openWith(secrets: Secret[]) {
  fake.password = 'correct horse';
  fake.unlocked = true;
  fake.secrets = secrets.map((s) => ({ ...s }));
  await vault.loadVaultStatus();
  await settle();
  fake.calls = [];
}

const ABC: Secret[] = [
  { name: 'OPENAI_KEY', path: 'work/api', value: 'sk-aaa' },
  { name: 'GITHUB_TOKEN', path: '', value: 'ghp-bbb' },
  { name: 'DB_PASS', path: 'db', value: 'hunter2-ccc' },
];

beforeEach(() => {
  resetState();
  isLinuxDesktop.value = true;
  fake = new FakeVault();
  root = document.createElement('div');
  document.body.appendChild(root);
  render(h(VaultScreen, null), root);
});

afterEach(() => {
  render(null, root);
  root.remove();
  fake.stop();
  vi.restoreAllMocks();
});

describe('vault status at start', () => {
  it('opens straight on the registry when the back end reports the vault unlocked', async () => {
    await openWith(ABC);
    expect(vault.vaultInitialized.value).toBe(true);
    expect(rows().map((r) => r[0])).toEqual(['OPENAI_KEY', 'GITHUB_TOKEN', 'DB_PASS']);
  });

  it('stays on the lock screen, without listing, when the vault is locked', async () => {
    fake.password = 'correct horse';
    await vault.loadVaultStatus();
    await settle();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['is_vault_initialized', 'is_vault_unlocked']);
    expect(button('Unlock Vault')).toBeTruthy();
    expect($('.vault-lock-hint')!.textContent).toBe('Enter your master key credentials to unlock safe data.');
  });

  it('logs a status failure and changes nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.password = 'x';
    fake.failWith.is_vault_unlocked = 'Vault session lock poisoned';
    await vault.loadVaultStatus();
    expect(vault.vaultInitialized.value).toBe(false);
    expect(error).toHaveBeenCalledWith('Failed to load vault status:', 'Vault session lock poisoned');
    expect(messageText.value).toBeNull();
  });

  it('empties the list and logs when listing fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openWith(ABC);
    fake.failWith.list_secret_metadata = 'Vault is locked';
    await vault.loadSecretMetadata();
    expect(vault.secretList.value).toEqual([]);
    expect(error).toHaveBeenCalledWith('Failed to load secret metadata:', 'Vault is locked');
  });
});

describe('lock screen', () => {
  it('sets up a new vault: empty field does nothing, a short password is refused, Enter initialises', async () => {
    await vault.loadVaultStatus();
    await settle();
    expect($('.vault-lock-hint')!.textContent).toBe(
      'Initialize a new secure AES-256 vault by setting a master key password.',
    );
    fake.calls = [];
    button('Initialize Vault').click();
    $('.vault-password')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(fake.calls).toEqual([]);
    expect(messageText.value).toBeNull();

    typeInto($('.vault-password'), 'short12');
    button('Initialize Vault').click();
    await settle();
    expect(messageText.value).toBe('Failed to initialize: Master password must be at least 8 characters');
    expect(vault.passwordInput.value).toBe('short12');

    typeInto($('.vault-password'), 'long1234');
    $('.vault-password')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(fake.sent('initialize_vault').at(-1)!.args).toEqual({ password: 'long1234' });
    expect([vault.vaultInitialized.value, vault.vaultUnlocked.value, vault.passwordInput.value]).toEqual([
      true,
      true,
      '',
    ]);
    expect(fake.sent('list_secret_metadata')).toHaveLength(1);
    expect($('.vault-empty')!.textContent).toBe(
      'No secrets registered yet. Click "+ Add Secret Key" to secure your first credential!',
    );
  });

  it('keeps a wrong password in the field and shows the back end text unchanged', async () => {
    fake.password = 'correct horse';
    vault.vaultInitialized.value = true;
    await settle();
    typeInto($('.vault-password'), 'wrong horse');
    button('Unlock Vault').click();
    await settle();
    expect(messageText.value).toBe('Invalid password');
    expect(($('.vault-password') as HTMLInputElement).value).toBe('wrong horse');
    expect(vault.vaultUnlocked.value).toBe(false);
  });

  it('sends one unlock for two quick clicks and Enter while the first is waiting', async () => {
    fake.password = 'correct horse';
    vault.vaultInitialized.value = true;
    await settle();
    typeInto($('.vault-password'), 'correct horse');
    fake.hold = true;
    button('Unlock Vault').click();
    button('Unlock Vault').click();
    $('.vault-password')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(fake.sent('unlock_vault')).toHaveLength(1);
    fake.release();
    await settle();
    fake.release(); // the listing that followed
    await settle();
    expect(vault.vaultUnlocked.value).toBe(true);
    expect(vault.passwordInput.value).toBe('');
    expect(fake.sent('unlock_vault')).toHaveLength(1);
    // Once answered, the next action goes through again.
    await vault.lockVault();
    expect(fake.sent('lock_vault')).toHaveLength(1);
  });
});

describe('registry', () => {
  it('shows the column heads, names, paths, "Global / Unmapped" and the masked value', async () => {
    await openWith(ABC);
    expect($$('th').map((th) => th.textContent)).toEqual([
      'Secret Name',
      'Project Mapping Path',
      'Token / Key Value',
      'Actions',
    ]);
    const mask = '•'.repeat(16) + ' (Click to Copy)';
    expect(rows()[1]!.slice(0, 3)).toEqual(['GITHUB_TOKEN', 'Global / Unmapped', mask]);
    expect(rows()[0]!.slice(0, 3)).toEqual(['OPENAI_KEY', 'work/api', mask]);
    expect(root.textContent).not.toContain('sk-aaa');
  });

  it('add form: Cancel keeps the text, empty name or value sends nothing, success clears and reloads', async () => {
    await openWith([]);
    button('+ Add Secret Key').click();
    await settle();
    typeInto(field('Key Name (e.g. OPENAI_KEY)'), 'NEW_KEY');
    typeInto(field('Project Mapping Path (Optional)'), 'proj');
    typeInto(field('Secret Value / API Token'), 'v-123');
    expect(field('Secret Value / API Token').type).toBe('password');
    button('Cancel').click();
    await settle();
    expect($('.vault-add-form')).toBeNull();
    button('+ Add Secret Key').click();
    await settle();
    expect(
      ['Key Name (e.g. OPENAI_KEY)', 'Project Mapping Path (Optional)', 'Secret Value / API Token'].map(
        (p) => field(p).value,
      ),
    ).toEqual(['NEW_KEY', 'proj', 'v-123']);

    for (const [name, value] of [
      ['', 'v-123'],
      ['NEW_KEY', ''],
    ]) {
      vault.newSecretName.value = name!;
      vault.newSecretValue.value = value!;
      button('Save Securely').click();
      await settle();
    }
    expect(fake.calls).toEqual([]);

    vault.newSecretName.value = 'NEW_KEY';
    vault.newSecretPath.value = '';
    vault.newSecretValue.value = 'v-123';
    button('Save Securely').click();
    await settle();
    expect(fake.sent('add_secret')[0]!.args).toEqual({ name: 'NEW_KEY', path: '', value: 'v-123' });
    expect($('.vault-add-form')).toBeNull();
    expect([vault.newSecretName.value, vault.newSecretPath.value, vault.newSecretValue.value]).toEqual(['', '', '']);
    expect(rows()).toEqual([['NEW_KEY', 'Global / Unmapped', expect.any(String), 'ShowDelete']]);
  });

  it('Show replaces the shown value, Hide sends nothing, and only one value is held', async () => {
    await openWith(ABC);
    $$('.secret-toggle')[0]!.click();
    await settle();
    expect(rows()[0]![2]).toBe('sk-aaa');
    $$('.secret-toggle')[2]!.click();
    await settle();
    expect(rows().map((r) => r[2]!.startsWith('•'))).toEqual([true, true, false]);
    expect(rows()[2]![2]).toBe('hunter2-ccc');
    expect([vault.revealedIndex.value, vault.revealedValue.value]).toEqual([2, 'hunter2-ccc']);
    expect(button('Hide')).toBeTruthy();
    const before = fake.calls.length;
    button('Hide').click();
    await settle();
    expect(fake.calls.length).toBe(before);
    expect([vault.revealedIndex.value, vault.revealedValue.value]).toEqual([null, '']);
  });

  it('Delete hides the shown value and re-reads the list so indexes follow', async () => {
    await openWith(ABC);
    await vault.toggleReveal(2);
    await settle();
    $$('.secret-delete')[1]!.click();
    await settle();
    expect(fake.sent('delete_secret')[0]!.args).toEqual({ index: 1 });
    expect(vault.secretList.value).toEqual([
      { index: 0, name: 'OPENAI_KEY', path: 'work/api' },
      { index: 1, name: 'DB_PASS', path: 'db' },
    ]);
    expect(vault.revealedValue.value).toBe('');
    $$('.secret-toggle')[1]!.click();
    await settle();
    expect(rows()[1]![2]).toBe('hunter2-ccc');
  });

  it('copies through the back end, also while the value is shown', async () => {
    await openWith(ABC);
    await vault.toggleReveal(1);
    await settle();
    for (const cell of [$$('.secret-value-text')[0]!, $$('.secret-value-text')[1]!]) {
      cell.click();
      await settle();
    }
    expect(fake.sent('copy_secret_to_clipboard').map((c) => c.args)).toEqual([{ index: 0 }, { index: 1 }]);
    expect(messageText.value).toBe('GITHUB_TOKEN copied. The clipboard will be cleared in 30 seconds.');
  });

  it.each([
    [30, 'A copied. The clipboard will be cleared in 30 seconds.'],
    [1, 'A copied. The clipboard will be cleared in 1 second.'],
    [0, 'A copied. It stays on the clipboard until the vault locks.'],
  ])('after a copy with %s seconds to clear says "%s"', (seconds, text) => {
    expect(vault.copiedMessage('A', seconds)).toBe(text);
  });

  it('a lock the back end reports empties the registry like the button', async () => {
    await openWith(ABC);
    await vault.toggleReveal(0);
    vault.newSecretValue.value = 'typed-secret';
    vault.vaultLocked();
    await settle();
    expect([vault.vaultUnlocked.value, vault.secretList.value, vault.revealedValue.value, vault.newSecretValue.value]).toEqual(
      [false, [], '', ''],
    );
    expect(button('Unlock Vault')).toBeTruthy();
    expect(fake.calls).toHaveLength(1);
  });

  it.each([
    ['copy_secret_to_clipboard', 'Clipboard unavailable: no display', 'Copy failed: Clipboard unavailable: no display'],
    ['reveal_secret_value', 'Secret not found', 'Could not reveal secret: Secret not found'],
    ['delete_secret', 'Failed to write secure vault: disk full', 'Failed to delete secret: Failed to write secure vault: disk full'],
    ['add_secret', 'Secret name cannot be empty', 'Failed to add secret: Secret name cannot be empty'],
  ])('reports a failing %s with its prefix', async (cmd, error, message) => {
    await openWith(ABC);
    fake.failWith[cmd] = error;
    vault.newSecretName.value = ' ';
    vault.newSecretValue.value = 'x';
    const act = {
      copy_secret_to_clipboard: () => vault.copySecret(vault.secretList.value[0]!),
      reveal_secret_value: () => vault.toggleReveal(0),
      delete_secret: () => vault.deleteSecret(0),
      add_secret: () => vault.addSecret(),
    }[cmd]!;
    await act();
    expect(messageText.value).toBe(message);
    expect(vault.secretList.value).toHaveLength(3);
  });

  it('Lock empties the list, the shown value and the field; a failed lock changes and shows nothing', async () => {
    await openWith(ABC);
    await vault.toggleReveal(0);
    vault.passwordInput.value = 'left over';
    fake.failWith.lock_vault = 'boom';
    button('Lock Vault').click();
    await settle();
    expect([vault.vaultUnlocked.value, vault.secretList.value.length, vault.revealedValue.value]).toEqual([
      true,
      3,
      'sk-aaa',
    ]);
    expect(messageText.value).toBeNull();

    delete fake.failWith.lock_vault;
    vault.newSecretName.value = 'kept name';
    vault.newSecretValue.value = 'typed-secret';
    button('Lock Vault').click();
    await settle();
    expect([vault.vaultUnlocked.value, vault.secretList.value, vault.revealedIndex.value, vault.revealedValue.value]).toEqual(
      [false, [], null, ''],
    );
    expect([vault.newSecretName.value, vault.newSecretValue.value]).toEqual(['kept name', '']);
    expect(($('.vault-password') as HTMLInputElement).value).toBe('');
    expect(button('Unlock Vault')).toBeTruthy();
  });
});

it('never writes the master password or a secret value to the console or local storage', async () => {
  const spies = (['log', 'info', 'warn', 'error', 'debug'] as const).map((m) =>
    vi.spyOn(console, m).mockImplementation(() => {}),
  );
  fake.password = 'master-pw-123';
  fake.secrets = ABC.map((s) => ({ ...s }));
  vault.vaultInitialized.value = true;
  vault.passwordInput.value = 'wrong-pw-456';
  await vault.unlockVault();
  vault.passwordInput.value = 'master-pw-123';
  await vault.unlockVault();
  await vault.toggleReveal(0);
  fake.failWith.list_secret_metadata = 'Vault is locked';
  fake.failWith.copy_secret_to_clipboard = 'Failed to copy to clipboard: x';
  await vault.copySecret(vault.secretList.value[0]!);
  await vault.loadSecretMetadata();
  const logged = JSON.stringify(spies.flatMap((s) => s.mock.calls));
  for (const secret of ['master-pw-123', 'wrong-pw-456', 'sk-aaa']) expect(logged).not.toContain(secret);
  expect(window.localStorage.length).toBe(0);
});
