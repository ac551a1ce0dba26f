// The quick reference shown by the Help dialog. Line breaks in a body are kept on screen.
import type { AppLinks } from './links';

export interface HelpSection {
  title: string;
  body: string;
}

export function helpSections(links: AppLinks | null): HelpSection[] {
  const email = links?.support_email ?? '';
  const site = links?.maker_url ?? '';
  return [
    {
      title: 'Getting started',
      body: [
        'Tovrin Quobe is a desktop scratchpad for quick markdown notes, clipboard history, and Rudav-A encrypted secrets.',
        'Press Super+Shift+Space from anywhere to summon or hide the window. If the window is hidden, use the system tray icon or Window menu to show it again.',
        "Where the desktop does not pass that key to the app, bind it yourself: in the desktop's keyboard settings, add a custom shortcut Super+Shift+Space that runs tovrin-quobe --toggle.",
      ].join('\n'),
    },
    {
      title: 'Notes',
      body: [
        'Scratchpad notes are ephemeral and auto-archive after 48 hours. Saved notes live in Vaults until you delete them.',
        "Ctrl+S saves the current note. If you're on a scratchpad draft, Ctrl+S promotes it to a saved note. Ctrl+N starts a new scratchpad draft.",
        'Use Edit, Split, or Preview in the toolbar to change how you work with markdown.',
        'Line numbers appear in Edit and Split modes. Toggle them with the "# Lines" button in the toolbar or View → Show Line Numbers.',
      ].join('\n'),
    },
    {
      title: 'Command palette & clipboard',
      body: [
        'Ctrl+P opens the command palette for JSON formatting, markdown cleanup, theme switching, and more.',
        'Ctrl+Shift+V opens the clipboard history capsule. Toggle "Filter sensitive clipboard items" in the sidebar to block likely API keys and tokens.',
      ].join('\n'),
    },
    {
      title: 'Rudav-A secrets',
      body: [
        'Open the Secrets tab to create or unlock an AES-256-GCM vault protected by an Argon2id master password.',
        "Secrets never leave native memory in full — the UI only sees metadata until you copy or reveal a value. Lock the vault when you're done.",
      ].join('\n'),
    },
    {
      title: 'Data location',
      body: [
        'Notes and vault data are stored locally at ~/.local/share/tovrin-quobe/',
        'Back up that folder to preserve your notes and encrypted secrets.',
      ].join('\n'),
    },
    {
      title: 'Support',
      body: [`Questions, bugs, or feedback: ${email}`, `Built with ❤️ by Tovrin Studio — ${site}`].join('\n'),
    },
  ];
}
