import { TooltipButton } from './components/TooltipButton';
import { shortcutLabel } from './platform';
import { activeTab, clipboardFilterEnabled, summonLabel, theme, versionLabel, type Tab, type Theme } from './state';
import { NotesSidebar } from './notes/NotesSidebar';

const TABS: { label: string; tab: Tab; tip: string }[] = [
  { label: 'Scratchpad', tab: 'scratch', tip: 'Quick notes that auto-archive after 48 hours' },
  { label: 'Saved', tab: 'vault', tip: 'Saved notes that stay until you delete them' },
  { label: 'Secrets', tab: 'secrets', tip: 'Password-protected store for API keys and tokens' },
];

const THEMES: { label: string; theme: Theme; tip: string }[] = [
  { label: '☀️ Light', theme: 'light', tip: 'Use a light background and dark text' },
  { label: '🌙 Dark', theme: 'dark', tip: 'Use a dark background — default for Quobe' },
  { label: '🖥️ System', theme: 'system', tip: "Match your Mac's light or dark mode" },
];

export function Sidebar() {
  return (
    <aside class="sidebar">
      <header class="sidebar-header">
        <h1 class="brand">✦ Tovrin Quobe</h1>
        <span class="version-label">{versionLabel.value}</span>
      </header>
      <NotesSidebar
        tabs={
          <nav class="tabs" aria-label="Sections">
            {TABS.map((t) => (
              <TooltipButton
                key={t.tab}
                class="tab"
                tooltip={t.tip}
                active={activeTab.value === t.tab}
                onClick={() => (activeTab.value = t.tab)}
              >
                {t.label}
              </TooltipButton>
            ))}
          </nav>
        }
      />
      <footer class="sidebar-footer">
        <div class="hint">
          <kbd>{shortcutLabel('P')}</kbd>
          <span>Palette</span>
        </div>
        <div class="hint">
          <kbd>{shortcutLabel('V', true)}</kbd>
          <span>Clipboard</span>
        </div>
        <div class="hint">
          <kbd class="summon">{summonLabel.value}</kbd>
          <span>Summon</span>
        </div>
        <div class="filter-switch tooltip-wrap">
          <input
            id="filter-switch"
            type="checkbox"
            checked={clipboardFilterEnabled.value}
            aria-describedby="filter-tip"
            onChange={(e) => (clipboardFilterEnabled.value = e.currentTarget.checked)}
          />
          <label for="filter-switch">Filter sensitive clipboard items</label>
          <span class="tooltip" role="tooltip" id="filter-tip">
            Hide likely passwords and API keys from clipboard history
          </span>
        </div>
        <div class="theme-row" role="group" aria-label="Theme">
          {THEMES.map((t) => (
            <TooltipButton
              key={t.theme}
              class="theme-btn"
              tooltip={t.tip}
              active={theme.value === t.theme}
              onClick={() => (theme.value = t.theme)}
            >
              {t.label}
            </TooltipButton>
          ))}
        </div>
      </footer>
    </aside>
  );
}
