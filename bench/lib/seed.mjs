import fs from 'node:fs';
import path from 'node:path';

/** `count` saved notes of about 1.5 KiB of Markdown each, newest first by file time. */
export function seedNotes(dataHome, count) {
  const dir = path.join(dataHome, 'tovrin-quobe', 'notes');
  fs.mkdirSync(dir, { recursive: true });
  const para = 'Plans for the week: *review* the draft, send the **figures**, and book the room. ';
  const now = Date.now() / 1000;
  for (let i = 1; i <= count; i++) {
    const n = String(i).padStart(3, '0');
    const body = [`# Note ${n}`, '', para.repeat(6), '', `- item one of ${n}`, '- item two', '', '```', `code ${n}`, '```', '', para.repeat(8)];
    const file = path.join(dir, `vault_Note_${n}.md`);
    fs.writeFileSync(file, body.join('\n'));
    fs.utimesSync(file, now - i * 60, now - i * 60);
  }
}
