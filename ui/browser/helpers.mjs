// Small helpers of the browser tests.

export class Failure extends Error {}

export function check(cond, message) {
  if (!cond) throw new Failure(message);
}

/** A reply the test holds back until it calls `open()`. */
export function gate() {
  let open;
  const wait = new Promise((resolve) => (open = resolve));
  return { wait, open };
}

// Waits for a state, polling. The deadline is only a failsafe for a test that is already
// failing: a busy machine (two cores running every suite) must never decide the outcome.
export async function until(what, fn, timeout = 30_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Failure(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export const settle = (ms = 300) => new Promise((r) => setTimeout(r, ms));
