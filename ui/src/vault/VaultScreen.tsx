export function VaultScreen() {
  return <section class="vault" aria-label="Secrets" />;
}
