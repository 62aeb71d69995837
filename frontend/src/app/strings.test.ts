import { describe, expect, it } from 'vitest';
import { t } from '../strings';
import { firstScreenStrings, firstText } from '../first-strings';

describe('texts with counts', () => {
  it.each([
    [0, '0 messages'],
    [1, '1 message'],
    [2, '2 messages'],
    ['1', '1 message'],
    ['1,000', '1,000 messages'],
    ['100,000', '100,000 messages'],
  ])('%j is %s', (n, want) => {
    expect(t('list.count', { n })).toBe(want);
  });

  it('picks each word by its own value and leaves unknown names as they are', () => {
    expect(t('status.synced', { emails: 1, folders: 9 })).toBe('Fetched 1 message in 9 folders.');
    expect(t('status.synced', { emails: 3, folders: 1 })).toBe('Fetched 3 messages in 1 folder.');
    expect(t('no.such.key', {}, 'left {x|one|many} {y}')).toBe('left {x|one|many} {y}');
    expect(t('insights.logs.deleted', { n: 1, days: 30 })).toBe('1 log file older than 30 days was deleted.');
  });
});

describe("the first screen's texts", () => {
  // The first screen writes its texts from a table of their own; the app's render, which takes the
  // same nodes over, from the whole table. A text given again later in the whole table (an area's
  // table with the same key) would change under the reader's eyes.
  it('read as the whole interface reads them, for each of their values', () => {
    const keys = Object.keys(firstScreenStrings);
    expect(keys.length).toBeGreaterThan(20);
    for (const key of keys)
      for (const n of [1, '2,000'])
        expect(firstText(key, { n, older: n, limit: '10,000', time: '09:05' }), key).toBe(t(key, { n, older: n, limit: '10,000', time: '09:05' }));
  });
});
