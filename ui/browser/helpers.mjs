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

// Pauses the page's fake clock `ms` from the page's now. On a loaded machine the page's clock may
// have passed that moment before the pause arrives, which the clock refuses; then ask again from
// the new now.
export async function pauseClockSoon(page, ms) {
  for (let attempt = 0; ; attempt++) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + ms);
      return;
    } catch (e) {
      if (attempt >= 20 || !String(e).includes("fast-forward to the past")) throw e;
    }
  }
}
