import { Dialog } from '../components/Dialog';
import { answerUnsaved } from './actions';
import { showUnsavedDialog, title } from './state';

export function UnsavedDialog() {
  if (!showUnsavedDialog.value) return null;
  const name = title.value === '' ? 'Untitled' : title.value;
  return (
    <Dialog id="unsaved-dialog" title="Unsaved changes" width={420} onBackdrop={() => answerUnsaved('cancel')}>
      <p class="unsaved-text">
        Save changes to <strong>{name}</strong> before closing?
      </p>
      <div class="dialog-actions">
        <button type="button" class="btn" onClick={() => answerUnsaved('cancel')}>
          Cancel
        </button>
        <button type="button" class="btn discard" onClick={() => answerUnsaved('discard')}>
          Discard
        </button>
        <button type="button" class="btn accent" onClick={() => answerUnsaved('save')} autofocus>
          Save
        </button>
      </div>
    </Dialog>
  );
}
