import { describe, expect, it } from 'vitest';
import { formatSize } from './size';

describe('sizes', () => {
  it.each([
    [0, '0 bytes'],
    [1, '1 byte'],
    [265, '265 bytes'],
    [512, '512 bytes'],
    [1023, '1023 bytes'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [10_445, '10.2 KB'],
    [150 * 1024, '150 KB'],
    // Rounding up to 1024 of a unit moves to the next one.
    [1024 * 1024 - 1, '1 MB'],
    [10 * 1024 * 1024, '10 MB'],
    [150 * 1024 * 1024, '150 MB'],
    [3.25 * 1024 ** 3, '3.3 GB'],
    [2 * 1024 ** 4, '2 TB'],
    [5 * 1024 ** 5, '5120 TB'],
    // What no size can be reads as nothing.
    [-5, '0 bytes'],
    [Number.NaN, '0 bytes'],
  ])('%s bytes read %s', (n, text) => expect(formatSize(n)).toBe(text));
});
