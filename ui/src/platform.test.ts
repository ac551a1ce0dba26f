import { afterEach, describe, expect, it, vi } from 'vitest';
import { errorText, shortcutLabel, showMessage } from './platform';
import { isLinuxDesktop, messageText } from './state';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('shortcutLabel', () => {
  it.each([
    { key: 'P', shift: false, option: false, label: 'Ctrl+P' },
    { key: 'V', shift: true, option: false, label: 'Ctrl+Shift+V' },
    { key: 'D', shift: false, option: true, label: 'Ctrl+Alt+D' },
    { key: 'K', shift: true, option: true, label: 'Ctrl+Shift+Alt+K' },
  ])('$key with shift $shift and option $option on Linux is $label', ({ key, shift, option, label }) => {
    expect(shortcutLabel(key, shift, option)).toBe(label);
  });

  it.each([
    ['MacIntel', 'Mozilla/5.0 (X11; Linux x86_64)', true],
    ['iPad', '', true],
    ['Linux x86_64', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', true],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64)', false],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0)', false],
  ])('platform %s with agent %s is a Mac: %s', async (platform, userAgent, mac) => {
    vi.stubGlobal('navigator', { platform, userAgent });
    vi.resetModules();
    const p = await import('./platform');
    expect(p.isMacPlatform).toBe(mac);
    expect(p.shortcutLabel('D', true, true)).toBe(mac ? '⌘+Shift+⌥+D' : 'Ctrl+Shift+Alt+D');
  });
});

describe('errorText', () => {
  it.each([
    ['Vault is locked', 'Vault is locked'],
    [new Error('Failed to read note: gone'), 'Failed to read note: gone'],
    [42, '42'],
    [null, 'null'],
  ])('%s reads as %s', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe('showMessage', () => {
  it('opens the message dialog on the Linux desktop and a browser alert elsewhere', () => {
    const alert = vi.fn();
    vi.stubGlobal('alert', alert);
    isLinuxDesktop.value = true;
    showMessage('first');
    showMessage('second');
    expect(messageText.value).toBe('second');
    expect(alert).not.toHaveBeenCalled();
    messageText.value = null;
    isLinuxDesktop.value = false;
    showMessage('third');
    expect(alert).toHaveBeenCalledWith('third');
    expect(messageText.value).toBe(null);
  });
});
