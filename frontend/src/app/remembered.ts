// Small choices of the interface kept across restarts (which calendar view was open): the page's
// own storage, which the window keeps in the data directory's web view store. Settings that the
// back end reads stay in settings.json; these are the front end's alone.
const PREFIX = 'wrenfold.';

// The stored choice when it is one of `allowed`, else `fallback` (nothing stored yet, an old or
// foreign value, or storage that cannot be read).
export function remembered<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  try {
    const v = window.localStorage.getItem(PREFIX + key);
    return v !== null && (allowed as readonly string[]).includes(v) ? (v as T) : fallback;
  } catch {
    return fallback;
  }
}

// Keeps the choice; a storage that refuses (full, switched off) leaves it for this run only.
export function remember(key: string, value: string): void {
  try {
    window.localStorage.setItem(PREFIX + key, value);
  } catch {
    // nothing to keep it in
  }
}

// A text kept under the key, or null.
export function rememberedText(key: string): string | null {
  try {
    return window.localStorage.getItem(PREFIX + key);
  } catch {
    return null;
  }
}

export function forget(key: string): void {
  try {
    window.localStorage.removeItem(PREFIX + key);
  } catch {
    // nothing kept to forget
  }
}
