// Theme application: the root attribute, the native window background, and the watch on
// the desktop's colour scheme while the theme is "system".
import { storeFailed, writeSetting, THEME_KEY } from './settings';
import { setWindowBackground } from './platform';
import { settingsLoaded, theme, type Theme } from './state';
import { dom } from './dom';

const darkQuery = () => window.matchMedia?.('(prefers-color-scheme: dark)');

export function resolveTheme(t: Theme, prefersDark: boolean): 'light' | 'dark' {
  if (t === 'system') return prefersDark ? 'dark' : 'light';
  return t;
}

function paint(t: Theme): void {
  const resolved = resolveTheme(t, darkQuery()?.matches ?? true);
  if (resolved === 'light') dom.root.setAttribute('data-theme', 'light');
  else dom.root.removeAttribute('data-theme');
  setWindowBackground(resolved === 'light' ? '#f3f4f6' : '#0d0d10');
}

let stopWatch: (() => void) | null = null;

export function applyTheme(t: Theme, store = true): void {
  if (store && settingsLoaded.value) writeSetting(THEME_KEY, t).catch(storeFailed);
  paint(t);
  stopWatch?.();
  stopWatch = null;
  if (t === 'system') {
    const query = darkQuery();
    if (!query) return;
    const onChange = () => {
      if (theme.value === 'system') paint('system');
    };
    query.addEventListener('change', onChange);
    stopWatch = () => query.removeEventListener('change', onChange);
  }
}
