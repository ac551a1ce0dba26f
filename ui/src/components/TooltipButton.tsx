import type { ButtonHTMLAttributes, ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';

type Props = ButtonHTMLAttributes<HTMLButtonElement> & {
  tooltip: string;
  /** Below the button instead of above it (the editor toolbar). */
  below?: boolean;
  active?: boolean;
  children?: ComponentChildren;
};

/** A button with a short help text shown on hover or keyboard focus. */
export function TooltipButton({ tooltip, below, active, class: cls, children, ...rest }: Props) {
  const tipId = useId();
  return (
    <span class={`tooltip-wrap${below ? ' tooltip-below' : ''}`}>
      <button
        type="button"
        class={`${cls ?? ''}${active ? ' active' : ''}`}
        aria-pressed={active}
        aria-describedby={tipId}
        {...rest}
      >
        {children}
      </button>
      <span class="tooltip" role="tooltip" id={tipId}>
        {tooltip}
      </span>
    </span>
  );
}
