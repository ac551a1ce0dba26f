import type { ComponentChildren } from 'preact';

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
  labelledBy?: string;
};

/** The frame every dialog and panel shares: a backdrop and a panel sliding down from the top. */
export function Dialog({ id, title, headerExtra, width, role = 'dialog', onBackdrop, children, bodyClass }: Props) {
  const titleId = `${id ?? 'dialog'}-title`;
  return (
    <div class="backdrop" onMouseDown={(e) => e.target === e.currentTarget && onBackdrop()}>
      <div
        id={id}
        class="panel"
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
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
