// Plays the back end's side of the bridge key for page tests (see seal.ts): answers every
// agree_bridge_key itself, before and instead of any fake back end of a test (so their call
// records stay as they were), and lets fakes open the sealed arguments of a call and seal a
// secret result (openArgs / sealResult).
import { SEALED, fromBase64, sealContext, toBase64, type Sealed } from '../seal';

const keys: CryptoKey[] = [];

// WebCrypto answers from a thread pool, after no fixed number of turns of the event loop;
// tests wait for its operations themselves (cryptoSettled) instead of counting turns.
const inFlight = new Set<Promise<unknown>>();

function trackCrypto(): void {
  const subtle = crypto.subtle as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
  for (const name of ['generateKey', 'exportKey', 'importKey', 'deriveBits', 'deriveKey', 'encrypt', 'decrypt']) {
    const original = subtle[name].bind(crypto.subtle);
    subtle[name] = (...a: unknown[]) => {
      const p = original(...a);
      inFlight.add(p);
      void p.finally(() => inFlight.delete(p)).catch(() => {});
      return p;
    };
  }
}

/** Runs `rounds` turns of the event loop, each after every WebCrypto operation in flight has ended. */
export async function cryptoSettled(rounds: number): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    while (inFlight.size > 0) await Promise.allSettled([...inFlight]);
    await new Promise((r) => setTimeout(r, 0));
    if (inFlight.size > 0) i = -1; // work went on: a full set of quiet turns again
  }
}

async function agree(publicKey: string): Promise<{ public_key: string; salt: string }> {
  const subtle = crypto.subtle;
  const pair = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
  const peer = await subtle.importKey('raw', fromBase64(publicKey), { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const bits = await subtle.deriveBits({ name: 'ECDH', public: peer }, pair.privateKey, 256);
  const salt = crypto.getRandomValues(new Uint8Array(32));
  const base = await subtle.importKey('raw', bits, 'HKDF', false, ['deriveKey']);
  const info = new TextEncoder().encode('tovrin-quobe bridge v1');
  keys.unshift(
    await subtle.deriveKey({ name: 'HKDF', hash: 'SHA-256', salt, info }, base, { name: 'AES-GCM', length: 256 }, false, [
      'encrypt',
      'decrypt',
    ]),
  );
  const mine = new Uint8Array(await subtle.exportKey('raw', pair.publicKey));
  return { public_key: toBase64(mine), salt: toBase64(salt) };
}

/** Answers the page's key agreements for the whole test file. */
export function answerKeyAgreements(): void {
  trackCrypto();
  document.addEventListener('quobe-invoke', (event) => {
    const { id, cmd, args } = JSON.parse((event as CustomEvent<string>).detail) as {
      id: number;
      cmd: string;
      args: { publicKey: string };
    };
    if (cmd !== 'agree_bridge_key') return;
    event.stopImmediatePropagation();
    void agree(args.publicKey).then((value) =>
      document.dispatchEvent(
        new CustomEvent('quobe-reply', { detail: JSON.stringify({ id, ok: true, value: JSON.stringify(value) }) }),
      ),
    );
  }, true);
}

/** The call's arguments with its sealed ones opened (under any key agreed so far). */
export async function openArgs(cmd: string, args: Record<string, unknown>): Promise<Record<string, unknown>> {
  const out = { ...args };
  for (const field of SEALED[cmd]?.args ?? []) {
    const bytes = fromBase64((args[field] as Sealed).sealed);
    out[field] = await openWithAny(bytes, sealContext(cmd, field));
  }
  return out;
}

async function openWithAny(bytes: Uint8Array<ArrayBuffer>, context: Uint8Array<ArrayBuffer>): Promise<string> {
  for (const key of keys) {
    try {
      const plain = await crypto.subtle.decrypt(
        { name: 'AES-GCM', iv: bytes.subarray(0, 12), additionalData: context },
        key,
        bytes.subarray(12),
      );
      return new TextDecoder().decode(plain);
    } catch {
      /* another key */
    }
  }
  throw 'Sealed value could not be opened';
}

/** A command's result as the back end sends it: sealed under the newest key when it is a secret. */
export async function sealResult(cmd: string, value: unknown): Promise<unknown> {
  if (!SEALED[cmd]?.result) return value;
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const body = new Uint8Array(
    await crypto.subtle.encrypt(
      { name: 'AES-GCM', iv, additionalData: sealContext(cmd, '') },
      keys[0],
      new TextEncoder().encode(value as string),
    ),
  );
  const out = new Uint8Array(12 + body.length);
  out.set(iv);
  out.set(body, 12);
  return { sealed: toBase64(out) };
}
