import { describe, expect, it } from 'vitest';
import { invoke, listen } from './bridge';
import { FakeShell, importInBrowser } from './testing/fakeShell';

// Plays the shell's bridge script: answers each call with the given outcome.
function answerWith(outcome: (cmd: string) => { ok: boolean; value: string }): () => void {
  const on = (event: Event) => {
    const { id, cmd } = JSON.parse((event as CustomEvent<string>).detail) as { id: number; cmd: string };
    const detail = JSON.stringify({ id, ...outcome(cmd) });
    queueMicrotask(() => document.dispatchEvent(new CustomEvent('quobe-reply', { detail })));
  };
  document.addEventListener('quobe-invoke', on);
  return () => document.removeEventListener('quobe-invoke', on);
}

describe('bridge', () => {
  it('resolves with the parsed result and rejects with the error text', async () => {
    const stop = answerWith((cmd) =>
      cmd === 'list_secret_metadata'
        ? { ok: true, value: '[{"index":0,"name":"a","path":""}]' }
        : { ok: false, value: 'Vault is locked' },
    );
    await expect(invoke('list_secret_metadata')).resolves.toEqual([{ index: 0, name: 'a', path: '' }]);
    await expect(invoke('reveal_secret_value', { index: 0 })).rejects.toBe('Vault is locked');
    stop();
  });

  it('matches concurrent replies to their calls', async () => {
    const stop = answerWith((cmd) => ({ ok: true, value: JSON.stringify(cmd) }));
    const names = ['list_notes', 'shell:os_type', 'lock_vault'] as const;
    const results = await Promise.all(names.map((c) => invoke(c)));
    expect(results).toEqual([...names]);
    stop();
  });

  it('sends the master password and secret values sealed and opens a revealed value', async () => {
    const wire: string[] = [];
    const record = (e: Event) => wire.push((e as CustomEvent<string>).detail);
    for (const type of ['quobe-invoke', 'quobe-reply']) document.addEventListener(type, record);
    const received: unknown[] = [];
    const shell = new FakeShell({
      unlock_vault: (a) => received.push(a) && null,
      add_secret: (a) => received.push(a) && null,
      reveal_secret_value: () => 'shown value 3',
    });
    await invoke('unlock_vault', { password: 'pass phrase 1' });
    await invoke('add_secret', { name: 'n', path: 'p', value: 'added value 2' });
    await expect(invoke('reveal_secret_value', { index: 0 })).resolves.toBe('shown value 3');
    shell.stop();
    for (const type of ['quobe-invoke', 'quobe-reply']) document.removeEventListener(type, record);
    expect(received).toEqual([{ password: 'pass phrase 1' }, { name: 'n', path: 'p', value: 'added value 2' }]);
    expect(wire.join('\n')).not.toMatch(/pass phrase 1|added value 2|shown value 3/);
    expect(wire.filter((d) => d.includes('"sealed"') || d.includes('\\"sealed\\"'))).toHaveLength(3);
  });

  it('rejects a sealed answer that does not open', async () => {
    const stop = answerWith(() => ({ ok: true, value: JSON.stringify({ sealed: 'A'.repeat(40) }) }));
    await expect(invoke('reveal_secret_value', { index: 0 })).rejects.toBe('Sealed value could not be opened');
    stop();
  });

  it('delivers events to listeners until they are removed', () => {
    const seen: unknown[] = [];
    const off = listen('menu-save', (p) => seen.push(p));
    const fire = () =>
      document.dispatchEvent(
        new CustomEvent('quobe-event', { detail: JSON.stringify({ event: 'menu-save', payload: null }) }),
      );
    fire();
    off();
    fire();
    expect(seen).toEqual([null]);
  });

  it('outside the desktop shell fails every call at once and ignores events', async () => {
    const b = await importInBrowser(() => import('./bridge'));
    expect(b.isDesktopShell).toBe(false);
    let sent = 0;
    const count = () => sent++;
    document.addEventListener('quobe-invoke', count);
    await expect(b.invoke('list_notes')).rejects.toThrow(b.NO_DESKTOP_IPC);
    document.removeEventListener('quobe-invoke', count);
    expect(sent).toBe(0);
    const seen: unknown[] = [];
    b.listen('menu-save', (p) => seen.push(p));
    document.dispatchEvent(new CustomEvent('quobe-event', { detail: JSON.stringify({ event: 'menu-save', payload: 1 }) }));
    expect(seen).toEqual([]);
  });
});
