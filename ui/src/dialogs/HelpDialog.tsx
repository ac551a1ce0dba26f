import { useEffect } from 'preact/hooks';
import { Dialog } from '../components/Dialog';
import { helpSections } from './help';
import { appLinks, loadAppLinks, mailSupport } from './links';
import './dialogs.css';

type Props = { open: boolean; onClose: () => void };

export function HelpDialog({ open, onClose }: Props) {
  useEffect(() => {
    if (open) void loadAppLinks();
  }, [open]);
  if (!open) return null;

  const links = appLinks.value;
  return (
    <Dialog
      id="help-dialog"
      title="Tovrin Quobe — Help"
      width="min(560px, 92vw)"
      bodyClass="help-body"
      onBackdrop={onClose}
      headerExtra={
        <button type="button" class="dialog-close" aria-label="Close Help dialog" onClick={onClose}>
          ✕
        </button>
      }
    >
      <p class="help-intro">
        Quick reference for the Linux desktop build. Need a human?{' '}
        <button type="button" class="link-button" onClick={() => void mailSupport()}>
          {links?.support_email ?? ''}
        </button>
      </p>
      {helpSections(links).map((s) => (
        <section class="help-section" key={s.title}>
          <h3>{s.title}</h3>
          <p>{s.body}</p>
        </section>
      ))}
    </Dialog>
  );
}
