// Secrets never cross the bridge as text. When the page loads it agrees a key with the back
// end (ECDH P-256, then HKDF-SHA256 to AES-256-GCM; the private half never leaves WebCrypto),
// and the master password and secret values travel sealed under it with a fresh nonce, the
// command and field bound in as additional data. The byte copies made here are zeroed once
// used; the strings themselves are JavaScript's to free.

/** Which arguments of a command are sealed, and whether its result comes back sealed. */
export const SEALED: Readonly<Record<string, { args: readonly string[]; result: boolean }>> = {
  initialize_vault: { args: ['password'], result: false },
  unlock_vault: { args: ['password'], result: false },
  add_secret: { args: ['value'], result: false },
  reveal_secret_value: { args: [], result: true },
};

export type Sealed = { sealed: string };
export type Agreement = { public_key: string; salt: string };

const INFO = new TextEncoder().encode('tovrin-quobe bridge v1');
const NONCE = 12;

/** Base64 without padding, as the back end writes and reads it. */
export function toBase64(bytes: Uint8Array): string {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/=+$/, '');
}

export function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

/** The additional data of a field of a command ("" for its result). */
export const sealContext = (cmd: string, field: string): Uint8Array<ArrayBuffer> => new TextEncoder().encode(`${cmd}\0${field}`);

/** Our half of a new agreement; `exchange` sends our public key and returns the back end's. */
export async function agreeKey(exchange: (publicKey: string) => Promise<Agreement>): Promise<CryptoKey> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) throw new Error('WebCrypto is not available');
  const pair = await subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
  const mine = new Uint8Array(await subtle.exportKey('raw', pair.publicKey));
  const theirs = await exchange(toBase64(mine));
  const peer = await subtle.importKey('raw', fromBase64(theirs.public_key), { name: 'ECDH', namedCurve: 'P-256' }, false, []);
  const shared = new Uint8Array(await subtle.deriveBits({ name: 'ECDH', public: peer }, pair.privateKey, 256));
  const base = await subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  shared.fill(0);
  return subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: fromBase64(theirs.salt), info: INFO },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

export async function seal(key: CryptoKey, cmd: string, field: string, value: string): Promise<Sealed> {
  const nonce = crypto.getRandomValues(new Uint8Array(NONCE));
  const plain = new TextEncoder().encode(value);
  try {
    const body = new Uint8Array(
      await crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce, additionalData: sealContext(cmd, field) }, key, plain),
    );
    const out = new Uint8Array(NONCE + body.length);
    out.set(nonce);
    out.set(body, NONCE);
    return { sealed: toBase64(out) };
  } finally {
    plain.fill(0);
  }
}

export async function open(key: CryptoKey, cmd: string, field: string, value: unknown): Promise<string> {
  const text = (value as Partial<Sealed> | null)?.sealed;
  if (typeof text !== 'string') throw 'Sealed value could not be opened';
  let plain: Uint8Array;
  try {
    const bytes = fromBase64(text);
    plain = new Uint8Array(
      await crypto.subtle.decrypt(
        { name: 'AES-GCM', iv: bytes.subarray(0, NONCE), additionalData: sealContext(cmd, field) },
        key,
        bytes.subarray(NONCE),
      ),
    );
  } catch {
    throw 'Sealed value could not be opened';
  }
  try {
    return new TextDecoder().decode(plain);
  } finally {
    plain.fill(0);
  }
}
