// The texts of this area, joined into the one table in src/strings.ts.
export const insightsStrings: Record<string, string> = {};
