import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { isLinuxDesktop, showLineNumbers } from '../state';
import { Editor } from './Editor';
import { content, currentNote, editorView, isEphemeral, title } from './state';

const root = document.createElement('div');
document.body.append(root);

function show(linux: boolean) {
  isLinuxDesktop.value = linux;
  showLineNumbers.value = linux;
  act(() => render(h(Editor, null), root));
  const header = root.querySelector('.editor-header')!;
  return {
    rows: [...header.children].map((c) => c.className),
    buttons: [...header.querySelectorAll('button')].map((b) => b.textContent),
    filename: root.querySelector('.note-filename')?.textContent ?? null,
  };
}

afterEach(() => act(() => render(null, root)));

describe('editor header', () => {
  it('on the Linux desktop: toolbar above the title line, line switch and file name', () => {
    title.value = '';
    currentNote.value = null;
    isEphemeral.value = true;
    const view = show(true);
    expect(view.rows).toEqual(['editor-toolbar', 'title-line']);
    expect(view.buttons).toEqual(['Edit', 'Split', 'Preview', '# Lines', '✧ Scratchpad Draft', 'New Draft']);
    expect(view.filename).toBe('unsaved.md');
    expect(root.querySelector('.line-gutter')).not.toBeNull();
  });

  it('elsewhere: one row, title first, no line switch, no file name, no gutter', () => {
    isEphemeral.value = false;
    const view = show(false);
    expect(view.rows).toEqual(['title-line', 'editor-toolbar']);
    expect(view.buttons).toEqual(['Edit', 'Split', 'Preview', '🔒 Saved Note', 'New Draft']);
    expect(view.filename).toBeNull();
    expect(root.querySelector('.line-gutter')).toBeNull();
  });

  it('shows the views the buttons name, the chosen one highlighted', () => {
    show(true);
    for (const [view, panes] of [
      ['edit', ['source-pane']],
      ['split', ['source-pane', 'markdown-preview']],
      ['preview', ['markdown-preview']],
    ] as const) {
      act(() => {
        editorView.value = view;
      });
      const body = root.querySelector('.editor-body')!;
      expect([...body.children].map((c) => c.classList[0])).toEqual(panes);
      expect(root.querySelector('.view-buttons .active')?.textContent?.toLowerCase()).toBe(view);
    }
    act(() => {
      editorView.value = 'edit';
    });
  });
});

describe('preview', () => {
  const heading = (el: Element | null) => el?.querySelector('h1')?.textContent;
  afterEach(() => {
    vi.useRealTimers();
    content.value = '';
  });

  it('catches up with an edit only after the next frame is painted, and draws nothing once closed', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    content.value = '# One';
    editorView.value = 'preview';
    show(true);
    const preview = root.querySelector('.markdown-preview');
    expect(heading(preview)).toBe('One');
    content.value = '# Two';
    vi.advanceTimersByTime(150);
    expect(heading(preview)).toBe('One');
    vi.advanceTimersToNextFrame();
    vi.advanceTimersByTime(1);
    expect(heading(preview)).toBe('Two');
    // Closed while waiting for its frame: the catch-up is dropped.
    content.value = '# Three';
    vi.advanceTimersByTime(150);
    act(() => {
      editorView.value = 'edit';
    });
    vi.advanceTimersToNextFrame();
    vi.advanceTimersByTime(1000);
    expect(heading(preview)).toBe('Two');
  });
});
