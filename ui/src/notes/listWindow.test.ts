import { describe, expect, it } from 'vitest';
import { FALLBACK_PITCH, FALLBACK_VIEW, OVERSCAN, rowWindow, scrollToShow } from './listWindow';

const P = 56; // row pitch
const V = 560; // view: ten rows

describe('rowWindow', () => {
  it.each([
    ['a short list, whole', 8, 0, { first: 0, end: 8 }],
    ['the top of a long list', 10000, 0, { first: 0, end: 10 + OVERSCAN }],
    ['the middle, the margin on both sides', 10000, 500 * P, { first: 500 - OVERSCAN, end: 510 + OVERSCAN }],
    ['between two rows', 10000, 500 * P + 20, { first: 500 - OVERSCAN, end: 511 + OVERSCAN }],
    ['the bottom', 10000, 10000 * P - V, { first: 9990 - OVERSCAN, end: 10000 }],
    // A search left the list shorter than where it was scrolled: the browser pulls it back.
    ['scrolled beyond the end', 2000, 5000 * P, { first: 1990 - OVERSCAN, end: 2000 }],
    ['an empty list', 0, 300, { first: 0, end: 0 }],
  ])('%s', (_, count, scrollTop, want) => {
    expect(rowWindow(count, P, scrollTop, V)).toEqual(want);
  });

  it('takes a row and a view of the fallback sizes before anything is laid out', () => {
    expect(rowWindow(10000, 0, 0, 0)).toEqual({ first: 0, end: Math.ceil(FALLBACK_VIEW / FALLBACK_PITCH) + OVERSCAN });
  });
});

describe('scrollToShow', () => {
  it.each([
    ['in view: no scroll', 12, 10 * P, null],
    ['above the view: its top at the top', 3, 10 * P, 3 * P],
    ['below the view: its bottom at the bottom', 25, 10 * P, 26 * P - V],
    ['the first row from far down', 0, 400 * P, 0],
  ])('%s', (_, index, scrollTop, want) => {
    expect(scrollToShow(index, P, scrollTop, V)).toBe(want);
  });
});
