import { afterEach, describe, expect, it } from 'vitest';
import { filterFromSetting, lineNumbersFromSetting, readSetting, themeFromSetting } from './settings';
import { FakeShell, importInBrowser } from './testing/fakeShell';

let fake: FakeShell | undefined;
afterEach(() => {
  fake?.stop();
  fake = undefined;
});

// The settings file as a person might have edited it: values of every JSON kind.
const FILE: Record<string, unknown> = {
  light: 'light',
  system: 'system',
  Dark: 'Dark',
  zero: '0',
  no: 'no',
  empty: '',
  textFalse: 'false',
  textTrue: 'true',
  jsonFalse: false,
  jsonTrue: true,
  number: 0,
  object: { theme: 'light' },
};

async function read(key: string) {
  fake ??= new FakeShell({ 'shell:settings_get': ({ key: k }) => FILE[k as string] ?? null });
  return readSetting(key);
}

describe('reading rules', () => {
  it.each([
    ['light', 'light'],
    ['system', 'system'],
    ['Dark', undefined],
    ['object', undefined],
    ['absent', undefined],
  ])('theme stored under %s reads as %s', async (key, theme) => {
    expect(themeFromSetting(await read(key))).toBe(theme);
  });

  it.each([
    ['zero', true],
    ['no', true],
    ['empty', true],
    ['jsonFalse', true],
    ['number', true],
    ['absent', true],
    ['textTrue', true],
    ['textFalse', false],
  ])('clipboard filter stored under %s is on: %s', async (key, on) => {
    expect(filterFromSetting(await read(key))).toBe(on);
  });

  it.each([
    ['textTrue', false, true],
    ['textFalse', true, false],
    ['jsonTrue', false, false],
    ['jsonFalse', true, true],
    ['zero', true, true],
    ['absent', false, false],
  ])('line numbers stored under %s with %s in force read as %s', async (key, current, on) => {
    expect(lineNumbersFromSetting(await read(key), current)).toBe(on);
  });
});

describe('outside the desktop shell', () => {
  it('keeps the settings in local storage', async () => {
    const s = await importInBrowser(() => import('./settings'));
    window.localStorage.removeItem('tovrin-theme');
    expect(await s.readSetting('tovrin-theme')).toBe(null);
    await s.writeSetting('tovrin-theme', 'light');
    expect(await s.readSetting('tovrin-theme')).toBe('light');
    expect(window.localStorage.getItem('tovrin-theme')).toBe('light');
  });
});
