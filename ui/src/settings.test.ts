import { afterEach, describe, expect, it } from 'vitest';
import {
  clearSecondsFromSetting,
  filterFromSetting,
  lineNumbersFromSetting,
  lockMinutesFromSetting,
  lockOnScreenLockFromSetting,
  readSetting,
  themeFromSetting,
} from './settings';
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
  seconds5: '5',
  secondsMax: '3600',
  secondsOver: '3601',
  minutesMax: '1440',
  minutesOver: '1441',
  negative: '-1',
  fraction: '2.5',
  spaced: ' 5',
  hex: '0x10',
  huge: '99999999999999999999',
  jsonNumber: 45,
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

describe('security settings', () => {
  // Anything but decimal digits within range, or a value that is not a text, reads as the default.
  it.each([
    ['seconds5', 5, 5],
    ['zero', 0, 0],
    ['secondsMax', 3600, 10],
    ['secondsOver', 30, 10],
    ['minutesMax', 1440, 1440],
    ['minutesOver', 1441, 10],
    ['negative', 30, 10],
    ['fraction', 30, 10],
    ['spaced', 30, 10],
    ['hex', 30, 10],
    ['huge', 30, 10],
    ['empty', 30, 10],
    ['jsonNumber', 30, 10],
    ['jsonTrue', 30, 10],
    ['absent', 30, 10],
  ])('%s reads as %s seconds to clear, %s minutes to lock', async (key, seconds, minutes) => {
    const stored = await read(key);
    expect([clearSecondsFromSetting(stored), lockMinutesFromSetting(stored)]).toEqual([seconds, minutes]);
  });

  it.each([
    ['textFalse', false],
    ['textTrue', true],
    ['jsonFalse', true],
    ['zero', true],
    ['absent', true],
  ])('lock with the screen stored under %s is on: %s', async (key, on) => {
    expect(lockOnScreenLockFromSetting(await read(key))).toBe(on);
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
