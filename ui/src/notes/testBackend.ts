// Test double of the back end for the notes workspace: answers the page's bridge calls from
// an in-memory notes directory that follows the note-file rules (naming, draft marker,
// rename on a new name, no overwrite of another note on a name clash).
import type { Note } from '../commands';

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

const MARKER = '<!-- ephemeral -->';

/** The double's version of a body: readable in test failures, distinct for distinct bodies. */
export function versionOf(body: string): string {
  return `v:${body}`;
}

function titlePart(title: string): string {
  return [...title].map((c) => (/[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}_-]/u.test(c) ? c : '_')).join('');
}

export class TestBackend {
  files = new Map<string, string>();
  calls: Call[] = [];
  /** Commands that fail with this text until cleared. */
  failing = new Map<string, string>();
  /** A finer rule: the error text for a call that must fail, or undefined. */
  failIf: (cmd: string, args: Record<string, unknown>) => string | undefined = () => undefined;
  /** Files the back end cannot show, with the reason it lists them with; never written. */
  notShown = new Map<string, string>();
  /** Titles longer than this many characters are cut, as the store does to fit a file name. */
  maxTitleChars = Infinity;
  /** While true, replies wait for release(). */
  hold = false;
  private held: string[] = [];
  private clock = 1_700_000_000;
  private readonly onInvoke = (e: Event) => {
    const { id, cmd, args } = JSON.parse((e as CustomEvent<string>).detail) as Call & { id: number };
    this.calls.push({ cmd, args });
    let reply: { ok: boolean; value: string };
    try {
      reply = { ok: true, value: JSON.stringify(this.answer(cmd, args)) };
    } catch (err) {
      reply = { ok: false, value: String(err instanceof Error ? err.message : err) };
    }
    const detail = JSON.stringify({ id, ...reply });
    if (this.hold) this.held.push(detail);
    else queueMicrotask(() => document.dispatchEvent(new CustomEvent('quobe-reply', { detail })));
  };

  /** Sends the replies held back so far, in order. */
  release(): void {
    this.hold = false;
    for (const detail of this.held.splice(0)) document.dispatchEvent(new CustomEvent('quobe-reply', { detail }));
  }

  constructor() {
    document.addEventListener('quobe-invoke', this.onInvoke);
  }

  stop(): void {
    document.removeEventListener('quobe-invoke', this.onInvoke);
  }

  writes(): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === 'write_note').map((c) => c.args);
  }

  count(cmd: string): number {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }

  record(filename: string): Note {
    const content = this.files.get(filename)!;
    const title = filename.replace(/\.md$/, '').replace(/^(temp_|vault_)/, '');
    const reason = this.notShown.get(filename);
    if (reason !== undefined) {
      return {
        filename,
        title,
        content: '',
        is_ephemeral: filename.startsWith('temp_'),
        last_modified: 0,
        not_shown: true,
        not_shown_reason: reason,
        version: 'size',
      };
    }
    return {
      filename,
      title,
      content,
      is_ephemeral: filename.startsWith('temp_') || content.includes(MARKER),
      last_modified: 0,
      not_shown: false,
      not_shown_reason: '',
      version: versionOf(content),
    };
  }

  private answer(cmd: string, args: Record<string, unknown>): unknown {
    const failure = this.failing.get(cmd) ?? this.failIf(cmd, args);
    if (failure !== undefined) throw new Error(failure);
    switch (cmd) {
      case 'list_notes':
        return [...this.files.keys()].reverse().map((f) => this.record(f));
      case 'write_note': {
        const { content, isEphemeral, previousFilename, baseVersion } = args as {
          content: string;
          isEphemeral: boolean;
          previousFilename: string | null;
          baseVersion?: string | null;
        };
        if (previousFilename && baseVersion) {
          const onDisk = this.files.get(previousFilename);
          if (onDisk !== undefined && versionOf(onDisk) !== baseVersion) {
            throw new Error(`Note changed on disk: ${previousFilename}`);
          }
        }
        if (previousFilename !== null && this.notShown.has(previousFilename)) {
          throw new Error(`Cannot replace a note that is not shown: ${this.notShown.get(previousFilename)}`);
        }
        const title = [...(args.title as string)].slice(0, this.maxTitleChars).join('');
        const part = titlePart(title);
        if (part === '') throw new Error('Note title cannot be empty');
        const prefix = isEphemeral ? 'temp_' : 'vault_';
        let name = `${prefix}${part}.md`;
        for (let i = 2; this.files.has(name) && name !== previousFilename; i++) name = `${prefix}${part}_${i}.md`;
        const body = isEphemeral && !content.includes(MARKER) ? `${MARKER}\n${content}` : content;
        this.files.delete(name);
        this.files.set(name, body);
        if (previousFilename && previousFilename !== name) this.files.delete(previousFilename);
        return {
          filename: name,
          title,
          content: body,
          is_ephemeral: isEphemeral,
          last_modified: this.clock++,
          not_shown: false,
          not_shown_reason: '',
          version: versionOf(body),
        };
      }
      case 'read_note': {
        const body = this.files.get(args.filename as string);
        if (body === undefined) throw new Error(`Note does not exist: ${args.filename as string}`);
        return { content: body, version: versionOf(body) };
      }
      case 'delete_note': {
        const filename = args.filename as string;
        if (!this.files.delete(filename)) throw new Error(`Note does not exist: ${filename}`);
        return null;
      }
      case 'confirm_quit':
        return null;
      default:
        throw new Error(`Command ${cmd} not found`);
    }
  }
}
