// Every test file runs beside the native suites in CI: waits and test limits are bounded, but not
// by a quiet machine's pace.
import { beforeAll } from 'vitest';
import { configure } from '@testing-library/preact';
import { preloadLazyParts } from './app/lazy';

configure({ asyncUtilTimeout: 5_000 });

// The parts the window loads when first shown are loaded before each file's tests, as the
// program loads them in the background after its start: a test's own waits then never pay for
// the first import of a chunk (its transform, on a slow machine, can take seconds).
beforeAll(() => preloadLazyParts(), 120_000);
