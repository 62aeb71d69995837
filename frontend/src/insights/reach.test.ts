/// <reference types="vite/client" />
// Each command typed in this part's tables is called from one of its screens, so a table entry
// cannot outlive the screen that used it.
import { describe, expect, it } from 'vitest';

const tables = import.meta.glob('../api/{security,ai,sms,insights}-commands.ts', { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
const screens = import.meta.glob(['../{security,ai,sms,insights}/**/*.{ts,tsx}', '!**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>;

function tableNames(text: string): string[] {
  return [...text.matchAll(/^\s+([a-z][a-z0-9_]*):\s*\{\s*(?:\n\s*)?args:/gm)].map((m) => m[1]);
}

describe('the commands of keys, AI, SMS, statistics, logs and updates', () => {
  const code = Object.values(screens).join('\n');

  it('are read from four tables and the screens', () => {
    expect(Object.keys(tables)).toHaveLength(4);
    expect(Object.keys(screens).some((p) => p.endsWith('SecurityScreen.tsx'))).toBe(true);
    expect(Object.keys(screens).some((p) => p.includes('.test.'))).toBe(false);
  });

  it.each(Object.keys(tables))('typed in %s are all called from a screen', (path) => {
    const names = tableNames(tables[path]);
    expect(names.length).toBeGreaterThan(2);
    expect(names.filter((n) => !code.includes(`'${n}'`))).toEqual([]);
  });
});
