import { computed, effect } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { shortcutLabel } from '../platform';
import { editContent, setEditorSelection } from './actions';
import { SourceWindow, WHOLE_NOTE_CHARS } from './sourceWindow';
import { content, editorGeneration } from './state';
import { dom } from '../dom';

const placeholder = () =>
  `Start typing in Markdown… ${shortcutLabel('S')} save · ${shortcutLabel('N')} new draft · ${shortcutLabel('P')} palette`;

// A note grows into the lined editor above the limit and leaves it again well below it, so
// that typing around the limit does not switch editors back and forth.
let large = false;
const largeNote = computed(() => {
  const n = content.value.length;
  large = large ? n > WHOLE_NOTE_CHARS * 0.75 : n > WHOLE_NOTE_CHARS;
  return large;
});

// When one editor replaces the other (line numbers switched, a note grown past the limit) the
// caret moves over.
let handoff: { start: number; end: number; focused: boolean; generation: number } | null = null;

function leaving(area: HTMLTextAreaElement, sel: () => { start: number; end: number }): void {
  handoff = { ...sel(), focused: dom.activeElement() === area, generation: editorGeneration.peek() };
}

/** The caret the editor had before it was rebuilt, if it is still the same note. */
function takeHandoff() {
  const h = handoff;
  handoff = null;
  return h && h.generation === editorGeneration.peek() ? h : null;
}

/** The text area: plain and wrapping, or lined (with numbers when asked) for large notes. */
export function SourcePane({ gutter }: { gutter: boolean }) {
  return gutter || largeNote.value ? <LinedSource gutter={gutter} /> : <PlainSource />;
}

/**
 * A text area that holds the whole note. It is not bound to `content` through the renderer:
 * typing reads the text out once, and the text is put back only when it changes from
 * elsewhere (opening a note, a new draft, a palette action).
 */
function PlainSource() {
  const area = useRef<HTMLTextAreaElement>(null);
  const shown = useRef<string | null>(null);
  useEffect(() => {
    const ta = area.current!;
    const stopText = effect(() => {
      const text = content.value;
      // A large note is about to get the lined editor; putting it in here first would cost
      // a full layout of its text for nothing.
      if (largeNote.peek()) return;
      if (text !== shown.current) {
        shown.current = text;
        ta.value = text;
      }
    });
    const stopTop = effect(() => {
      void editorGeneration.value;
      ta.scrollTop = 0;
    });
    const sel = () => ({ start: ta.selectionStart, end: ta.selectionEnd });
    const unregister = setEditorSelection({
      get: sel,
      set: ({ start, end }) => {
        ta.focus();
        ta.setSelectionRange(start, end);
      },
    });
    const h = takeHandoff();
    if (h) {
      ta.setSelectionRange(h.start, h.end);
      if (h.focused) ta.focus();
    }
    return () => {
      leaving(ta, sel);
      stopText();
      stopTop();
      unregister();
    };
  }, []);
  return (
    <div class="source-pane">
      <textarea
        ref={area}
        class="editor-textarea"
        aria-label="Note text"
        spellcheck={false}
        placeholder={placeholder()}
        onInput={(e) => {
          const text = e.currentTarget.value;
          shown.current = text;
          editContent(text);
        }}
      />
    </div>
  );
}

function LinedSource({ gutter }: { gutter: boolean }) {
  const scroller = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const numbers = useRef<HTMLDivElement>(null);
  const win = useRef<SourceWindow | null>(null);
  useEffect(() => {
    const w = new SourceWindow(scroller.current!, canvas.current!, area.current!, numbers.current, editContent);
    win.current = w;
    const stopText = effect(() => w.setText(content.value));
    const stopTop = effect(() => {
      void editorGeneration.value;
      scroller.current!.scrollTop = 0;
      scroller.current!.scrollLeft = 0;
      w.scroll();
    });
    const unregister = setEditorSelection({
      get: () => w.selection(),
      set: (sel) => {
        w.restore(sel);
        area.current!.focus({ preventScroll: true });
      },
    });
    const h = takeHandoff();
    if (h) {
      w.restore(h);
      if (h.focused) area.current!.focus({ preventScroll: true });
    }
    const ta = area.current!;
    return () => {
      leaving(ta, () => w.selection());
      stopText();
      stopTop();
      unregister();
      win.current = null;
    };
  }, []);
  return (
    <div class="source-pane lined" ref={scroller} onScroll={() => win.current?.scroll()}>
      <div class="source-canvas" ref={canvas}>
        {gutter && (
          <div class="line-gutter" aria-hidden="true">
            <div class="gutter-numbers" ref={numbers} />
          </div>
        )}
        <div
          class="source-lines"
          onPointerDown={(e) => {
            // A click in the space around the lines puts the caret at the nearer end, as a
            // click below the text of a text area does.
            const ta = area.current!;
            if (e.target === ta) return;
            e.preventDefault();
            win.current?.pointerdown();
            ta.focus({ preventScroll: true });
            const end = e.clientY > ta.getBoundingClientRect().bottom ? ta.value.length : 0;
            ta.setSelectionRange(end, end);
          }}
        >
          <textarea
            ref={area}
            class="editor-textarea"
            aria-label="Note text"
            spellcheck={false}
            wrap="off"
            placeholder={placeholder()}
            onInput={() => win.current?.input()}
            onKeyDown={(e) => win.current?.keydown(e)}
            onPointerDown={() => win.current?.pointerdown()}
          />
        </div>
      </div>
    </div>
  );
}
