import { vi } from 'vitest';
import { cryptoSettled, openArgs, sealResult } from './backEndSeal';
// Plays the desktop shell's side of the bridge for page tests: records every call and
// answers it from a table of handlers. A handler returns the value, throws the error text,
// or returns a promise to answer later (so a test can hold a reply back).

export type Call = { cmd: string; args: Record<string, unknown> };
export type Handler = (args: Record<string, unknown>) => unknown;

export class FakeShell {
  calls: Call[] = [];
  private handlers = new Map<string, Handler>();
  private readonly onInvoke = (event: Event) => {
    const { id, cmd, args } = JSON.parse((event as CustomEvent<string>).detail) as {
      id: number;
      cmd: string;
      args: Record<string, unknown>;
    };
    const handler = this.handlers.get(cmd);
    const reply = (ok: boolean, value: string) =>
      document.dispatchEvent(new CustomEvent('quobe-reply', { detail: JSON.stringify({ id, ok, value }) }));
    const call = { cmd, args };
    this.calls.push(call);
    openArgs(cmd, args ?? {})
      .then(async (opened) => {
        call.args = opened;
        if (!handler) throw `command ${cmd} not found`;
        return sealResult(cmd, await handler(opened));
      })
      .then(
        (value) => reply(true, JSON.stringify(value ?? null)),
        (error) => reply(false, String(error)),
      );
  };

  constructor(handlers: Record<string, Handler> = {}) {
    for (const [cmd, fn] of Object.entries(handlers)) this.handlers.set(cmd, fn);
    document.addEventListener('quobe-invoke', this.onInvoke);
  }

  on(cmd: string, fn: Handler): this {
    this.handlers.set(cmd, fn);
    return this;
  }

  stop(): void {
    document.removeEventListener('quobe-invoke', this.onInvoke);
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  emit(event: string, payload: unknown = null): void {
    document.dispatchEvent(new CustomEvent('quobe-event', { detail: JSON.stringify({ event, payload }) }));
  }
}

/** A promise with its resolve and reject at hand. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets queued promise callbacks and replies run. */
export function settle(rounds = 10): Promise<void> {
  return cryptoSettled(rounds);
}

/**
 * Removes, after each test, every document listener added during it, so a page module
 * loaded afresh by the next test does not share the document with the last one's.
 */
export function trackDocumentListeners(): () => void {
  const added: [string, EventListenerOrEventListenerObject, boolean | EventListenerOptions | undefined][] = [];
  // The page takes the method from the document's prototype chain (an element of a note
  // could shadow the document's own), so it is wrapped where it is defined.
  let proto: EventTarget = Object.getPrototypeOf(document);
  while (!Object.hasOwn(proto, 'addEventListener')) proto = Object.getPrototypeOf(proto);
  const original = proto.addEventListener;
  proto.addEventListener = function (
    this: EventTarget,
    type: string,
    fn: EventListenerOrEventListenerObject | null,
    opts?: boolean | AddEventListenerOptions,
  ) {
    if (this === document && fn) added.push([type, fn, opts]);
    original.call(this, type, fn, opts);
  };
  return () => {
    proto.addEventListener = original;
    for (const [type, fn, opts] of added) document.removeEventListener(type, fn, opts);
  };
}

/** A media query list for "(prefers-color-scheme: dark)" that a test switches by hand. */
export function fakeDarkQuery(initial: boolean) {
  const listeners = new Set<(e: { matches: boolean }) => void>();
  const query = {
    matches: initial,
    media: '(prefers-color-scheme: dark)',
    addEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.delete(fn),
  };
  return {
    matchMedia: () => query as unknown as MediaQueryList,
    set(dark: boolean) {
      query.matches = dark;
      for (const fn of [...listeners]) fn({ matches: dark });
    },
    listenerCount: () => listeners.size,
  };
}

/** Loads a page module afresh as a plain browser tab would see it, outside the shell. */
export async function importInBrowser<T>(load: () => Promise<T>): Promise<T> {
  const dom = (window as unknown as { happyDOM: { setURL(url: string): void } }).happyDOM;
  dom.setURL('http://localhost/');
  try {
    vi.resetModules();
    return await load();
  } finally {
    dom.setURL('app://main/index.html');
  }
}
