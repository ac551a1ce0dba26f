// The Secrets tab in the real app over a real vault in the launch's temporary data home.
// One launch; the tests run in order and build on each other (set-up, secrets, lock,
// unlock), and the throttling test comes last because it leaves the vault refusing for 30 s.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startXvfb, launchApp, waitFor, problemLines, byText as byTextIn } from './lib/harness.mjs';

// Screenshots are kept only when asked for, in the folder this variable names.
const SHOTS = process.env.QUOBE_SCREENSHOTS;
const PASSWORD = 'abcd1234';
const SECRETS = [
  { name: 'OPENAI_KEY', path: 'work/assistant', value: 'sk-first-0001' },
  { name: 'GITHUB_TOKEN', path: '', value: 'ghp-second-0002' },
  { name: 'DB_PASSWORD', path: 'infra/db', value: 'third value 0003' },
];
const ENTER = '\uE007';

let x;
let app;
let vaultDir;

before(async () => {
  x = await startXvfb();
  app = await launchApp(x.display);
  vaultDir = path.join(app.home.dataHome, 'tovrin-quobe');
  await waitFor(() => byText('.tab', 'Secrets'), { what: 'page' });
  await countCommands();
});

after(async () => {
  await app?.stop();
  x?.stop();
});

// Counts the commands the page sends, by name, without touching their arguments.
const countCommands = () =>
  app.exec(`window.__sent = {}; document.addEventListener('quobe-invoke', (e) => {
    const cmd = JSON.parse(e.detail).cmd; window.__sent[cmd] = (window.__sent[cmd] || 0) + 1; });`);
const shot = async (name) => {
  if (SHOTS) await app.screenshot(path.join(SHOTS, name));
};
const sent = async (cmd) => (await app.exec('return window.__sent[arguments[0]] || 0', cmd));
const byText = (css, label) => byTextIn(app, css, label);
const clickText = async (css, label) => {
  const el = await waitFor(() => byText(css, label), { what: `"${label}"` });
  await app.click(el);
};
const passwordField = () => app.find('.vault-password');
const fieldValue = (css) => app.exec('return document.querySelector(arguments[0]).value', css);
const shown = (css) => app.exec('return !!document.querySelector(arguments[0])', css);
/** Rows as [name, path, value cell] as the user sees them. */
const rows = () =>
  app.exec(`return [...document.querySelectorAll('.vault-table tbody tr')].map((tr) =>
    [...tr.querySelectorAll('td')].slice(0, 3).map((td) => {
      const c = td.cloneNode(true); c.querySelectorAll('[role=tooltip]').forEach((t) => t.remove());
      return c.textContent; }))`);
const MASK = `${'•'.repeat(16)} (Click to Copy)`;

/** Waits for the message dialog, closes it with OK and returns its text. */
async function takeMessage() {
  const text = await waitFor(
    () => app.exec(`const m = document.querySelector('#app-message-dialog .message-text'); return m && m.textContent`),
    { what: 'message dialog' },
  );
  await app.click(await app.find('#app-message-dialog button'));
  await waitFor(async () => !(await shown('#app-message-dialog')), { what: 'message dialog to close' });
  return text;
}

async function openSecretsTab() {
  await clickText('.tab', 'Secrets');
  await waitFor(() => shown('.vault-lock, .vault-registry'), { what: 'vault screen' });
}

test('a new vault is set up from one 8-character password; shorter ones and an empty field are refused', async () => {
  await openSecretsTab();
  await waitFor(() => byText('button', 'Initialize Vault'), { what: 'set-up button' });
  assert.equal(
    await app.text(await app.find('.vault-lock-hint')),
    'Initialize a new secure AES-256 vault by setting a master key password.',
  );
  await shot('vault-lock-screen-setup.png');

  await clickText('button', 'Initialize Vault');
  await app.type(await passwordField(), ENTER);
  assert.equal(await sent('initialize_vault'), 0, 'an empty field sends nothing');
  assert.equal(await shown('#app-message-dialog'), false);

  await app.type(await passwordField(), 'abcd123');
  await clickText('button', 'Initialize Vault');
  assert.equal(await takeMessage(), 'Failed to initialize: Master password must be at least 8 characters');
  assert.equal(await fieldValue('.vault-password'), 'abcd123', 'a refusal keeps the typed text');
  assert.equal(fs.existsSync(path.join(vaultDir, 'vault.enc')), false);

  await app.type(await passwordField(), `4${ENTER}`);
  await waitFor(() => shown('.vault-registry'), { what: 'registry' });
  assert.equal(fs.statSync(path.join(vaultDir, 'vault.enc')).size, 31);
  assert.equal(
    await app.text(await app.find('.vault-empty')),
    'No secrets registered yet. Click "+ Add Secret Key" to secure your first credential!',
  );
});

test('three secrets added, the middle one deleted: the rows and their indexes follow the back end', async () => {
  for (const s of SECRETS) {
    await clickText('button', '+ Add Secret Key');
    await app.type(await app.find('input[placeholder="Key Name (e.g. OPENAI_KEY)"]'), s.name);
    if (s.path) await app.type(await app.find('input[placeholder="Project Mapping Path (Optional)"]'), s.path);
    await app.type(await app.find('input[placeholder="Secret Value / API Token"]'), s.value);
    if (s === SECRETS[0]) await shot('vault-add-form.png');
    await clickText('button', 'Save Securely');
    await waitFor(async () => (await rows()).some((r) => r[0] === s.name), { what: `row ${s.name}` });
    assert.equal(await shown('.vault-add-form'), false);
  }
  assert.deepEqual(await rows(), [
    ['OPENAI_KEY', 'work/assistant', MASK],
    ['GITHUB_TOKEN', 'Global / Unmapped', MASK],
    ['DB_PASSWORD', 'infra/db', MASK],
  ]);

  const deletes = await app.findAll('.secret-delete');
  await app.click(deletes[1]);
  await waitFor(async () => (await rows()).length === 2, { what: 'two rows' });
  assert.deepEqual((await rows()).map((r) => r[0]), ['OPENAI_KEY', 'DB_PASSWORD']);
  assert.deepEqual((await app.invoke('list_secret_metadata')).value, [
    { index: 0, name: 'OPENAI_KEY', path: 'work/assistant' },
    { index: 1, name: 'DB_PASSWORD', path: 'infra/db' },
  ]);
  assert.equal(await shown('#app-message-dialog'), false);
});

test('Show on one row and then another leaves only the second value on screen', async () => {
  const toggles = await app.findAll('.secret-toggle');
  await app.click(toggles[1]);
  await waitFor(async () => (await rows())[1][2] === SECRETS[2].value, { what: 'second row shown' });
  assert.equal((await rows())[0][2], MASK);
  await shot('vault-registry.png');

  await app.click((await app.findAll('.secret-toggle'))[0]);
  await waitFor(async () => (await rows())[0][2] === SECRETS[0].value, { what: 'first row shown' });
  assert.equal((await rows())[1][2], MASK, 'showing another row hides the first');
  assert.equal(await app.text((await app.findAll('.secret-toggle'))[0]), 'Hide');
});

test('clicking a value cell puts the secret on the system clipboard and says so', async () => {
  const cells = await app.findAll('.secret-value-text');
  await app.click(cells[1]);
  assert.equal(await takeMessage(), 'DB_PASSWORD copied. The clipboard will be cleared in 30 seconds.');
  const clip = execFileSync('xclip', ['-o', '-selection', 'clipboard'], {
    env: { ...process.env, DISPLAY: x.display },
    timeout: 5000,
  }).toString();
  assert.equal(clip, SECRETS[2].value);
});

test('a page that starts while the back end holds the vault unlocked opens on the registry', async () => {
  await app.exec('window.__oldPage = true; location.reload()');
  await waitFor(
    () => app.exec(`return !window.__oldPage && document.querySelectorAll('.tab').length === 3`),
    { what: 'reloaded page' },
  );
  await countCommands();
  await openSecretsTab();
  await waitFor(async () => (await rows()).length === 2, { what: 'registry rows after reload' });
  assert.equal(await shown('.vault-lock'), false);
  assert.equal((await rows())[0][2], MASK, 'nothing is shown after a reload');
});

test('Lock Vault empties the list, the shown value and the password field', async () => {
  await app.click((await app.findAll('.secret-toggle'))[0]);
  await waitFor(async () => (await rows())[0][2] === SECRETS[0].value, { what: 'value shown' });
  await clickText('button', 'Lock Vault');
  await waitFor(() => byText('button', 'Unlock Vault'), { what: 'lock screen' });
  assert.equal(await fieldValue('.vault-password'), '');
  const page = await app.exec('return document.body.textContent');
  for (const s of SECRETS) {
    assert.ok(!page.includes(s.value), `no value left on the page (${s.name})`);
    assert.ok(!page.includes(s.name), `no name left on the page (${s.name})`);
  }
  assert.equal((await app.invoke('is_vault_unlocked')).value, false);
  assert.equal(
    await app.text(await app.find('.vault-lock-hint')),
    'Enter your master key credentials to unlock safe data.',
  );
  await shot('vault-lock-screen.png');
});

test('a wrong password is refused with "Invalid password" and stays in the field', async () => {
  await app.type(await passwordField(), `wrong-pass${ENTER}`);
  assert.equal(await takeMessage(), 'Invalid password');
  assert.equal(await fieldValue('.vault-password'), 'wrong-pass');
  assert.equal(await shown('.vault-lock'), true);
});

test('a double click on "Unlock Vault" sends one unlock and opens the registry', async () => {
  await app.exec(`const f = document.querySelector('.vault-password');
    f.value = ''; f.dispatchEvent(new Event('input', { bubbles: true }));`);
  await app.type(await passwordField(), PASSWORD);
  const before = await sent('unlock_vault');
  const button = await byText('button', 'Unlock Vault');
  const origin = { 'element-6066-11e4-a52e-4f735466cecf': button };
  await app.keys([
    {
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin, x: 0, y: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ],
    },
  ]);
  await waitFor(() => shown('.vault-registry'), { what: 'registry' });
  assert.equal((await sent('unlock_vault')) - before, 1);
  assert.deepEqual((await rows()).map((r) => r[0]), ['OPENAI_KEY', 'DB_PASSWORD']);
  assert.equal(await shown('#app-message-dialog'), false);

  // Clicks in the same turn of the page's event loop: the second finds the first waiting.
  await clickText('button', 'Lock Vault');
  await waitFor(() => byText('button', 'Unlock Vault'), { what: 'lock screen' });
  await app.type(await passwordField(), PASSWORD);
  const again = await sent('unlock_vault');
  await app.exec(`const b = [...document.querySelectorAll('.vault-submit')][0]; b.click(); b.click();`);
  await waitFor(() => shown('.vault-registry'), { what: 'registry' });
  assert.equal((await sent('unlock_vault')) - again, 1);
  assert.equal(await shown('#app-message-dialog'), false);
});

test('the sixth quick wrong password is answered with the throttling message', async () => {
  await clickText('button', 'Lock Vault');
  await waitFor(() => byText('button', 'Unlock Vault'), { what: 'lock screen' });
  await app.type(await passwordField(), 'not-the-password');
  for (let attempt = 1; attempt <= 5; attempt++) {
    await clickText('button', 'Unlock Vault');
    assert.equal(await takeMessage(), 'Invalid password', `attempt ${attempt}`);
  }
  await clickText('button', 'Unlock Vault');
  const refusal = await takeMessage();
  const m = /^Too many failed attempts\. Try again in (\d+) seconds\.$/.exec(refusal);
  assert.ok(m, refusal);
  assert.ok(Number(m[1]) >= 1 && Number(m[1]) <= 29, refusal);
  assert.equal(await fieldValue('.vault-password'), 'not-the-password');
});

test('the run logs no warnings', () => {
  assert.deepEqual(problemLines(app), []);
});
