// Small number rules shared by many screens.

/** `v` kept within lo..hi. */
export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
