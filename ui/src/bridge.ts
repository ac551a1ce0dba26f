// The page's side of the bridge: commands go out as DOM events to the bridge script that
// the shell injects into its own isolated world; replies and back-end events come back
// the same way, as JSON text. Only the typed invoke() and listen() leave this module.
import type { CommandName, Commands, EventName, Events, None } from './commands';
import { dom } from './dom';
import { SEALED, agreeKey, open, seal, type Agreement } from './seal';

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };

const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();
let nextId = 1;

export const isDesktopShell = typeof window !== 'undefined' && window.location.protocol === 'app:';

if (typeof document !== 'undefined') {
  dom.listen('quobe-reply', (event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (typeof detail !== 'string') return;
    const { id, ok, value } = JSON.parse(detail) as { id: number; ok: boolean; value: string };
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(JSON.parse(value));
    else call.reject(value);
  });
  dom.listen('quobe-event', (event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (typeof detail !== 'string') return;
    const { event: name, payload } = JSON.parse(detail) as { event: string; payload: unknown };
    for (const fn of listeners.get(name) ?? []) fn(payload);
  });
}

export const NO_DESKTOP_IPC = 'Desktop IPC is only available in the desktop application';

/** Sends one call; resolves with the JSON result, rejects with the error text. */
function send(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  if (!isDesktopShell) return Promise.reject(new Error(NO_DESKTOP_IPC));
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    dom.dispatch(new CustomEvent('quobe-invoke', { detail: JSON.stringify({ id, cmd, args }) }));
  });
}

// The key agreed with the back end for this page, on the first sealed call (most starts make
// none, and agreeing costs both processes their crypto libraries' start-up); agreed again
// after a failure. Agreeing early would pin nothing: each agreement replaces the one before.
let bridgeKey: Promise<CryptoKey> | null = null;

function agreedKey(): Promise<CryptoKey> {
  bridgeKey ??= agreeKey((publicKey) => send('agree_bridge_key', { publicKey }) as Promise<Agreement>).catch(
    (e: unknown) => {
      bridgeKey = null;
      throw `Secure channel unavailable: ${e instanceof Error ? e.message : String(e)}`;
    },
  );
  return bridgeKey;
}

/** Calls a back-end command; resolves with its result, rejects with its error text. */
export async function invoke<K extends CommandName>(
  cmd: K,
  ...args: Commands[K][0] extends None ? [] : [Commands[K][0]]
): Promise<Commands[K][1]> {
  const given = (args[0] ?? {}) as Record<string, unknown>;
  const rule = SEALED[cmd];
  if (!rule || !isDesktopShell) return send(cmd, given) as Promise<Commands[K][1]>;
  const key = await agreedKey();
  const sealed: Record<string, unknown> = { ...given };
  for (const field of rule.args) sealed[field] = await seal(key, cmd, field, String(given[field]));
  const result = await send(cmd, sealed);
  return (rule.result ? await open(key, cmd, '', result) : result) as Commands[K][1];
}

/** Registers a listener for a back-end event; returns the function that removes it. */
export function listen<E extends EventName>(event: E, fn: (payload: Events[E]) => void): () => void {
  if (!isDesktopShell) return () => {};
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  const listener = fn as (payload: unknown) => void;
  set.add(listener);
  return () => set!.delete(listener);
}
