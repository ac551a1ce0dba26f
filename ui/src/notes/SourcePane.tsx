import { effect } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';
import { shortcutLabel } from '../platform';
import { editContent } from './actions';
import { Gutter } from './lineGutter';
import { content } from './state';

let mountedArea: HTMLTextAreaElement | null = null;

/** The editor's text area while it is on screen, for edits at its selection. */
export function editorTextArea(): HTMLTextAreaElement | null {
  return mountedArea;
}

/**
 * The text area, with the line-number gutter beside it when asked. The area is not bound to
 * `content` through the renderer: typing reads the text out once, and the text is put back in
 * only when it changes from elsewhere (opening a note, a new draft), so that a keystroke in a
 * large note costs no copy of the text into the area and no render pass.
 */
export function SourcePane({ gutter }: { gutter: boolean }) {
  const area = useRef<HTMLTextAreaElement>(null);
  const gutterEl = useRef<HTMLDivElement>(null);
  const shown = useRef<string | null>(null);

  useEffect(() => {
    const ta = area.current!;
    mountedArea = ta;
    const stop = effect(() => {
      const text = content.value;
      if (text !== shown.current) {
        shown.current = text;
        ta.value = text;
      }
    });
    return () => {
      stop();
      if (mountedArea === ta) mountedArea = null;
    };
  }, []);

  useEffect(() => {
    if (!gutter) return;
    const ta = area.current!;
    const g = new Gutter(gutterEl.current!, ta);
    const stop = effect(() => g.setText(content.value));
    const onScroll = () => g.sync();
    ta.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      stop();
      ta.removeEventListener('scroll', onScroll);
    };
  }, [gutter]);

  return (
    <div class={`source-pane${gutter ? ' with-gutter' : ''}`}>
      {gutter && <div class="line-gutter" ref={gutterEl} aria-hidden="true" />}
      <textarea
        ref={area}
        class="editor-textarea"
        aria-label="Note text"
        spellcheck={false}
        placeholder={`Start typing in Markdown… ${shortcutLabel('S')} save · ${shortcutLabel('N')} new draft · ${shortcutLabel('P')} palette`}
        onInput={(e) => {
          const text = e.currentTarget.value;
          shown.current = text;
          editContent(text);
        }}
      />
    </div>
  );
}
