import { describe, expect, it } from 'vitest';
import { check, downloadAndInstall, restart } from './updater';

// Plays the shell: answers each service call, and may fire events before answering.
function shell(answer: (cmd: string) => { ok: boolean; value: string; events?: unknown[] }): () => void {
  const on = (event: Event) => {
    const { id, cmd } = JSON.parse((event as CustomEvent<string>).detail) as { id: number; cmd: string };
    const { events = [], ...reply } = answer(cmd);
    queueMicrotask(() => {
      for (const payload of events) {
        const detail = JSON.stringify({ event: 'update-download-progress', payload });
        document.dispatchEvent(new CustomEvent('quobe-event', { detail }));
      }
      document.dispatchEvent(new CustomEvent('quobe-reply', { detail: JSON.stringify({ id, ...reply }) }));
    });
  };
  document.addEventListener('quobe-invoke', on);
  return () => document.removeEventListener('quobe-invoke', on);
}

describe('updater', () => {
  it('answers the update or null, and turns failures into errors with the message', async () => {
    const update = { version: '2.1.1', current_version: '2.1.0-beta.4', date: '2026-05-01', body: 'Notes' };
    let next: { ok: boolean; value: string } = { ok: true, value: JSON.stringify(update) };
    const calls: string[] = [];
    const stop = shell((cmd) => (calls.push(cmd), next));
    await expect(check()).resolves.toEqual(update);
    next = { ok: true, value: 'null' };
    await expect(check()).resolves.toBeNull();
    next = { ok: false, value: 'Malformed update manifest: not valid JSON' };
    const error = await check().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe('Malformed update manifest: not valid JSON');
    next = { ok: true, value: 'null' };
    await restart();
    stop();
    expect(calls).toEqual(['shell:update_check', 'shell:update_check', 'shell:update_check', 'shell:process_restart']);
  });

  it('reports progress during an installation only', async () => {
    const seen: unknown[] = [];
    type Outcome = { ok: boolean; value: string; events: { downloaded: number; total: number | null }[] };
    let outcome: Outcome = {
      ok: true,
      value: 'null',
      events: [
        { downloaded: 5, total: 10 },
        { downloaded: 10, total: 10 },
      ],
    };
    const stop = shell(() => outcome);
    await downloadAndInstall((p) => seen.push(p));
    expect(seen).toEqual([
      { downloaded: 5, total: 10 },
      { downloaded: 10, total: 10 },
    ]);
    outcome = { ok: false, value: 'The update was signed with a different key', events: [{ downloaded: 1, total: null }] };
    await expect(downloadAndInstall()).rejects.toThrow('The update was signed with a different key');
    expect(seen).toHaveLength(2);
    stop();
  });
});
