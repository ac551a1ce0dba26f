import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { dom } from '../dom';

type Props = {
  id?: string;
  title: ComponentChildren;
  /** Extra content at the right of the header. */
  headerExtra?: ComponentChildren;
  width?: number | string;
  role?: 'dialog' | 'alertdialog';
  onBackdrop: () => void;
  children?: ComponentChildren;
  bodyClass?: string;
  panelClass?: string;
  /** The element naming the dialog, when not its title. */
  labelledBy?: string;
  /** The element holding the dialog's message (alert dialogs). */
  describedBy?: string;
};

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), textarea:not([disabled]), select, [tabindex]';

/**
 * The frame every dialog and panel shares: a backdrop and a panel sliding down from the top.
 * Focus moves into the panel when it opens (to an element marked `data-autofocus`, else the
 * first focusable one), Tab stays inside it, and focus returns where it was on close. Keys
 * other than Tab are left to their handlers: Escape closes only what the page's key handler
 * closes.
 */
export function Dialog({ id, title, headerExtra, width, role = 'dialog', onBackdrop, children, bodyClass, panelClass, labelledBy, describedBy }: Props) {
  const titleId = `${id ?? 'dialog'}-title`;
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const before = dom.activeElement() as HTMLElement | null;
    const el = panel.current;
    if (el && !el.contains(dom.activeElement())) {
      const target = el.querySelector<HTMLElement>('[data-autofocus]') ?? el.querySelector<HTMLElement>(FOCUSABLE) ?? el;
      target.focus();
    }
    return () => {
      if (before && before.isConnected && (!el || !el.contains(before))) before.focus();
    };
  }, []);

  const trapTab = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || !panel.current) return;
    const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((n) => n.tabIndex >= 0);
    if (items.length === 0) return;
    const first = items[0]!;
    const last = items[items.length - 1]!;
    if (e.shiftKey && dom.activeElement() === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && dom.activeElement() === last) {
      e.preventDefault();
      first.focus();
    }
  };

  return (
    <div class="backdrop" onMouseDown={(e) => e.target === e.currentTarget && onBackdrop()}>
      <div
        id={id}
        ref={panel}
        class={`panel ${panelClass ?? ''}`}
        role={role}
        aria-modal="true"
        aria-labelledby={labelledBy ?? titleId}
        aria-describedby={describedBy}
        tabIndex={-1}
        onKeyDown={trapTab}
        style={width !== undefined ? { width: typeof width === 'number' ? `${width}px` : width } : undefined}
      >
        <div class="panel-header">
          <h2 id={titleId}>{title}</h2>
          {headerExtra}
        </div>
        <div class={`panel-body ${bodyClass ?? ''}`}>{children}</div>
      </div>
    </div>
  );
}
