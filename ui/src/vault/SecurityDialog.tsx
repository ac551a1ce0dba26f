// The Security section: how long a copied secret stays on the clipboard and when the vault
// locks itself. Values are stored and pushed to the back end as they change (startup.ts).
import { Dialog } from '../components/Dialog';
import { MAX_CLEAR_SECONDS, MAX_LOCK_MINUTES } from '../settings';
import { clipboardClearSeconds, lockMinutes, lockOnScreenLock, showSecurity } from '../state';

/** A typed number within 0..max, or null while the field holds anything else. */
export function wholeFromField(text: string, max: number): number | null {
  if (!/^\d{1,7}$/.test(text.trim())) return null;
  const n = Number(text.trim());
  return n <= max ? n : null;
}

function NumberField(props: { id: string; label: string; hint: string; max: number; value: number; set: (n: number) => void }) {
  return (
    <div class="security-field">
      <label for={props.id}>{props.label}</label>
      <input
        id={props.id}
        type="number"
        min={0}
        max={props.max}
        step={1}
        value={props.value}
        aria-describedby={`${props.id}-hint`}
        onChange={(e) => {
          const n = wholeFromField(e.currentTarget.value, props.max);
          if (n === null) e.currentTarget.value = String(props.value);
          else props.set(n);
        }}
      />
      <p id={`${props.id}-hint`} class="security-hint">
        {props.hint}
      </p>
    </div>
  );
}

export function SecurityDialog() {
  if (!showSecurity.value) return null;
  const close = () => (showSecurity.value = false);
  return (
    <div
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          close();
        }
      }}
    >
      <Dialog
        id="security-dialog"
        title="Security"
        width="min(460px, 92vw)"
        bodyClass="security-body"
        onBackdrop={close}
        headerExtra={
          <button type="button" class="dialog-close" aria-label="Close Security settings" onClick={close}>
            ✕
          </button>
        }
      >
        <NumberField
          id="security-clear-seconds"
          label="Clear a copied secret from the clipboard after (seconds)"
          hint={`0 keeps it until the vault locks; at most ${MAX_CLEAR_SECONDS}. A text you copy meanwhile is never touched.`}
          max={MAX_CLEAR_SECONDS}
          value={clipboardClearSeconds.value}
          set={(n) => (clipboardClearSeconds.value = n)}
        />
        <div class="security-field security-check">
          <input
            id="security-lock-on-screen-lock"
            type="checkbox"
            checked={lockOnScreenLock.value}
            aria-describedby="security-lock-on-screen-lock-hint"
            onChange={(e) => (lockOnScreenLock.value = e.currentTarget.checked)}
          />
          <label for="security-lock-on-screen-lock">Lock the vault when the screen locks or the computer sleeps</label>
        </div>
        <p id="security-lock-on-screen-lock-hint" class="security-hint">
          Heard from the desktop's screen locker and the login manager, where they run.
        </p>
        <NumberField
          id="security-lock-minutes"
          label="Lock the vault after this many minutes without input"
          hint={`Keyboard or pointer input anywhere on the desktop; 0 never locks it this way; at most ${MAX_LOCK_MINUTES}.`}
          max={MAX_LOCK_MINUTES}
          value={lockMinutes.value}
          set={(n) => (lockMinutes.value = n)}
        />
        <div class="security-actions">
          <button type="button" class="btn accent" onClick={close}>
            Done
          </button>
        </div>
      </Dialog>
    </div>
  );
}
