import { messageText } from '../state';
import { Dialog } from './Dialog';

export function MessageDialog() {
  const text = messageText.value;
  if (text === null) return null;
  const close = () => (messageText.value = null);
  return (
    <Dialog id="app-message-dialog" role="alertdialog" title="Tovrin Quobe"
      describedBy="app-message-text"
      onBackdrop={close}
    >
      <p id="app-message-text" class="message-text">{text}</p>
      <div class="dialog-actions">
        <button type="button" class="btn accent" onClick={close} data-autofocus>
          OK
        </button>
      </div>
    </Dialog>
  );
}
