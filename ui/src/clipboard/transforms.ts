// Pure text transforms of the palette actions and the clipboard panel.

/** The document written out with two-space indentation, or null when it is not valid JSON. */
export function formatJson(text: string): string | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  return JSON.stringify(value, null, 2);
}

/** A space after a hyphen that starts a line and is not already followed by one. */
export function prettifyMarkdown(text: string): string {
  return text
    .split('\n')
    .map((line) => (line.startsWith('-') && line[1] !== ' ' ? `- ${line.slice(1)}` : line))
    .join('\n');
}

/** The text with `insert` in place of the range [start, end). */
export function spliceText(text: string, start: number, end: number, insert: string): string {
  return text.slice(0, start) + insert + text.slice(end);
}

/** The daily note's date is the UTC date, so its title does not follow the local day. */
export function dailyNoteTitle(now: Date): string {
  return `Daily_Note_${now.toISOString().slice(0, 10)}`;
}

/** The file the notes store gives a saved note of that title (every character of it is kept). */
export function dailyNoteFilename(title: string): string {
  return `vault_${title}.md`;
}

export function dailyNoteHeader(now: Date): string {
  return `## Log: ${now.toISOString().slice(0, 10)}\n*   Active drafting logs...`;
}

/** One logged entry: the local time of day as the desktop's locale writes it, then the text. */
export function dailyEntry(now: Date, text: string): string {
  return `\n*   [Logged at ${now.toLocaleTimeString()}]: ${text}`;
}
