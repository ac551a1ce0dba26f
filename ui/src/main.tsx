import './fonts.css';
import './styles.css';
import { render } from 'preact';
import { App } from './App';
import { firstNotesListed, startPage } from './startup';

/**
 * The frame is first drawn with the notes in it. Drawing it empty first costs a style,
 * layout and paint pass that the list's reply then waits behind; a slow listing still gets
 * the empty frame after this long.
 */
const FIRST_DRAW_WAIT_MS = 250;

void startPage();
void Promise.race([firstNotesListed(), new Promise((resolve) => setTimeout(resolve, FIRST_DRAW_WAIT_MS))]).then(() =>
  render(<App />, document.getElementById('root')!),
);
