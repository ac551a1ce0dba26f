import { TooltipButton } from '../components/TooltipButton';
import { shortcutLabel } from '../platform';
import { isLinuxDesktop, showLineNumbers } from '../state';
import { createNewDraft, editTitle, toggleDraft } from './actions';
import { Preview } from './Preview';
import { SourcePane } from './SourcePane';
import { currentNote, editorView, isEphemeral, saveFeedback, title, type EditorView } from './state';
import './notes.css';

const VIEWS: { label: string; view: EditorView; tip: string }[] = [
  { label: 'Edit', view: 'edit', tip: 'Edit raw markdown in the text area' },
  { label: 'Split', view: 'split', tip: 'See your markdown and preview side by side' },
  { label: 'Preview', view: 'preview', tip: 'View rendered markdown only' },
];

function Toolbar({ linux }: { linux: boolean }) {
  const draft = isEphemeral.value;
  return (
    <div class="editor-toolbar">
      <span class="save-feedback" role="status" aria-live="polite">
        {saveFeedback.value ?? ''}
      </span>
      <div class="view-buttons" role="group" aria-label="View">
        {VIEWS.map((v) => (
          <TooltipButton
            key={v.view}
            class={`tool-btn view-${v.view}`}
            tooltip={v.tip}
            below={linux}
            active={editorView.value === v.view}
            onClick={() => (editorView.value = v.view)}
          >
            {v.label}
          </TooltipButton>
        ))}
      </div>
      {linux && (
        <TooltipButton
          class={`tool-btn lines-toggle${showLineNumbers.value ? ' glow-cyan' : ''}`}
          tooltip="Show or hide line numbers in the editor"
          below
          aria-pressed={showLineNumbers.value}
          onClick={() => (showLineNumbers.value = !showLineNumbers.value)}
        >
          # Lines
        </TooltipButton>
      )}
      <TooltipButton
        class={`tool-btn kind-toggle${draft ? ' glow-cyan' : ' saved'}`}
        tooltip={
          draft
            ? `Scratchpad draft — auto-archives after 48 hours. Click or press ${shortcutLabel('S')} to save permanently.`
            : 'Saved permanently. Click to mark as a scratchpad draft again.'
        }
        below={linux}
        onClick={toggleDraft}
      >
        {draft ? '✧ Scratchpad Draft' : '🔒 Saved Note'}
      </TooltipButton>
      <TooltipButton
        class="tool-btn new-draft"
        tooltip={`Start a fresh scratchpad note (${shortcutLabel('N')})`}
        below={linux}
        onClick={() => void createNewDraft()}
      >
        New Draft
      </TooltipButton>
    </div>
  );
}

function TitleLine({ linux }: { linux: boolean }) {
  const field = (
    <input
      class="title-input"
      type="text"
      placeholder="Untitled note"
      aria-label="Note title"
      spellcheck={false}
      value={title.value}
      onInput={(e) => editTitle(e.currentTarget.value)}
    />
  );
  return (
    <div class="title-line">
      <span class={`kind-dot ${isEphemeral.value ? 'draft' : 'saved'}`} aria-hidden="true">
        ●
      </span>
      {linux ? (
        <div class="title-stack">
          {field}
          <span class="note-filename selectable" title="Note file on disk">
            {currentNote.value?.filename ?? 'unsaved.md'}
          </span>
        </div>
      ) : (
        field
      )}
    </div>
  );
}

export function Editor() {
  const linux = isLinuxDesktop.value;
  const view = editorView.value;
  return (
    <section class="editor" aria-label="Editor">
      <header class={`editor-header${linux ? ' linux' : ''}`}>
        {linux ? (
          <>
            <Toolbar linux />
            <TitleLine linux />
          </>
        ) : (
          <>
            <TitleLine linux={false} />
            <Toolbar linux={false} />
          </>
        )}
      </header>
      <div class={`editor-body view-${view}`}>
        {view !== 'preview' && <SourcePane gutter={linux && showLineNumbers.value} />}
        {view !== 'edit' && <Preview />}
      </div>
    </section>
  );
}
