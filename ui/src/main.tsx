import './fonts.css';
import './styles.css';
import { render } from 'preact';
import { App } from './App';
import { startPage } from './startup';

render(<App />, document.getElementById('root')!);
void startPage();
