import './fonts.css';
import './styles.css';
import { render } from 'preact';
import { App } from './App';
import { firstNotesListed, startPage } from './startup';
import { dom } from './dom';

/**
 * The frame is first drawn with the notes in it. Drawing it empty first costs a style,
 * layout and paint pass that the list's reply then waits behind; a slow listing still gets
 * the empty frame after this long.
 */
const FIRST_DRAW_WAIT_MS = 250;

/**
 * The faces the first frame uses start loading now, while the note list is on its way: the
 * engine would otherwise ask for them only at the first layout, and their text stays blank
 * until they arrive. Preload links do not help: a cache sized for a document viewer drops a
 * preloaded font before the style sheet asks for it, and the font is fetched twice.
 */
const FIRST_FRAME_FACES = [
  '400 1em Inter',
  '500 1em Inter',
  '600 1em Inter',
  '700 1em Inter',
  'italic 400 1em Inter',
  '400 1em "JetBrains Mono"',
];
for (const face of FIRST_FRAME_FACES) void document.fonts.load(face).catch(() => {});

void startPage();
void Promise.race([firstNotesListed(), new Promise((resolve) => setTimeout(resolve, FIRST_DRAW_WAIT_MS))]).then(() =>
  render(<App />, dom.byId('root')!),
);
