// Every test file runs beside the native suites in CI: waits and test limits are bounded, but not
// by a quiet machine's pace.
import { configure } from '@testing-library/preact';

configure({ asyncUtilTimeout: 5_000 });
