// Every test file runs beside the native suites in CI: waits and test limits are bounded, but not
// by a quiet machine's pace.
import { afterEach, beforeAll } from 'vitest';
import { configure } from '@testing-library/preact';
import { preloadLazyParts } from './app/lazy';

configure({ asyncUtilTimeout: 5_000 });

// The parts the window loads when first shown are loaded before each file's tests, as the
// program loads them in the background after its start: a test's own waits then never pay for
// the first import of a chunk (its transform, on a slow machine, can take seconds).
beforeAll(() => preloadLazyParts(), 120_000);

// Where the window was (app/place.ts) is kept in the page's storage for the next start: each test
// starts as a first start does, wherever the test before it left its window.
afterEach(() => {
  try {
    for (const key of Object.keys(window.localStorage)) if (key.startsWith('wrenfold.place.')) window.localStorage.removeItem(key);
  } catch {
    // no storage in this environment
  }
});
