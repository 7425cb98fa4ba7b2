// Guarded browser storage: a storage that throws (disabled, full, sandboxed) never breaks a
// screen. Every key of the UI begins with "vexa.".

type Area = "local" | "session";

function area(which: Area): Storage | null {
  try {
    return which === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

/** The stored text, or null when absent or unreadable. */
export function readStore(which: Area, key: string): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Reads a key; throws when the storage itself cannot be read (callers that care decide). */
export function readStoreStrict(which: Area, key: string): string | null {
  const s = which === "local" ? window.localStorage : window.sessionStorage;
  return s.getItem(key);
}

export function writeStore(which: Area, key: string, value: string): void {
  try {
    area(which)?.setItem(key, value);
  } catch {
    /* a failing storage is ignored */
  }
}

export function removeStore(which: Area, key: string): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    /* ignored */
  }
}
