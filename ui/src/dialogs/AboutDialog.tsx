import { useEffect } from 'preact/hooks';
import { Dialog } from '../components/Dialog';
import {
  FALLBACK_VERSION,
  actionDisabled,
  actionLabel,
  channelNote,
  onActionButton,
  onAboutOpened,
  updateStatus,
  versionInfo,
} from './about';
import { openMakerSite } from './links';
import './dialogs.css';

type Props = { open: boolean; autoCheckUpdates: boolean; onClose: () => void };

export function AboutDialog({ open, autoCheckUpdates, onClose }: Props) {
  useEffect(() => {
    if (open) onAboutOpened(autoCheckUpdates);
  }, [open, autoCheckUpdates]);
  if (!open) return null;

  const info = versionInfo.value;
  const status = updateStatus.value;
  return (
    <Dialog
      id="about-dialog"
      title="About Tovrin Quobe"
      width={420}
      onBackdrop={onClose}
      headerExtra={
        <button type="button" class="dialog-close" aria-label="Close About dialog" onClick={onClose}>
          ✕
        </button>
      }
    >
      <div class="about-logo-row">
        <span class="about-mark" aria-hidden="true">
          ✦
        </span>
        <div>
          <div class="about-name">Tovrin Quobe</div>
          <div class="about-version">{info ? info.display_version : FALLBACK_VERSION}</div>
          {info && <div class="about-full-version">{info.version}</div>}
        </div>
      </div>
      <p class="about-channel">{channelNote()}</p>
      <button type="button" class="btn accent about-action" disabled={actionDisabled()} onClick={onActionButton}>
        {actionLabel()}
      </button>
      {status !== null && (
        <p class="about-status" role="status">
          {status}
        </p>
      )}
      <div class="about-credit">
        Built with ❤️ by{' '}
        <button type="button" class="link-button" onClick={() => void openMakerSite()}>
          Tovrin Studio 🦙
        </button>
      </div>
    </Dialog>
  );
}
