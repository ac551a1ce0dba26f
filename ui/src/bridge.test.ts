import { describe, expect, it } from 'vitest';
import { listen, rawInvoke } from './bridge';
import { importInBrowser } from './testing/fakeShell';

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
      cmd === 'good' ? { ok: true, value: '{"a":[1,2]}' } : { ok: false, value: 'Vault is locked' },
    );
    await expect(rawInvoke('good')).resolves.toEqual({ a: [1, 2] });
    await expect(rawInvoke('bad')).rejects.toBe('Vault is locked');
    stop();
  });

  it('matches concurrent replies to their calls', async () => {
    const stop = answerWith((cmd) => ({ ok: true, value: JSON.stringify(cmd) }));
    const results = await Promise.all(['a', 'b', 'c'].map((c) => rawInvoke(c)));
    expect(results).toEqual(['a', 'b', 'c']);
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
    await expect(b.rawInvoke('list_notes')).rejects.toThrow(b.NO_DESKTOP_IPC);
    document.removeEventListener('quobe-invoke', count);
    expect(sent).toBe(0);
    const seen: unknown[] = [];
    b.listen('menu-save', (p) => seen.push(p));
    document.dispatchEvent(new CustomEvent('quobe-event', { detail: JSON.stringify({ event: 'menu-save', payload: 1 }) }));
    expect(seen).toEqual([]);
  });
});
