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

/** The colour a theme variable gives in the app's theme, as `getComputedStyle` writes it. */
export const token = (page, name) =>
  page.evaluate((v) => {
    const probe = document.createElement("i");
    document.querySelector(".app").append(probe);
    probe.style.color = `var(${v})`;
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  }, name);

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

/** Pastes `text` into a field as a user does: through the clipboard and Ctrl+V, over its contents. */
export async function pasteInto(page, field, text) {
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  await field.fill("");
  await field.press("ControlOrMeta+V");
}

// ------------------------------------------------------------------ accessibility

// What the scanner holds on every screen it is called on: text contrast, one main landmark and a
// level-one heading, and a name for every control, link, field and named widget.
const AXE_RULES = [
  "color-contrast",
  "landmark-one-main",
  "landmark-no-duplicate-main",
  "landmark-main-is-top-level",
  "page-has-heading-one",
  "button-name",
  "link-name",
  "label",
  "select-name",
  "input-button-name",
  "aria-command-name",
  "aria-dialog-name",
  "aria-input-field-name",
  "aria-meter-name",
  "aria-progressbar-name",
  "aria-tab-name",
  "aria-toggle-field-name",
  "aria-tooltip-name",
];

/** Where the runner serves axe-core beside the built UI (script-src 'self' lets it in). */
export const AXE_PATH = "/__axe.min.js";

/**
 * Runs `fn` with the page in a theme, switched as the layout switches it: by the theme class of
 * the `.app` elements (full-window focus pages stay dark, as they always are); then puts the
 * classes back.
 */
export async function inTheme(page, theme, fn) {
  const before = await page.evaluate((theme) => {
    const apps = [...document.querySelectorAll(".app:not(.focus)")];
    const classes = apps.map((a) => a.className);
    for (const a of apps) a.className = a.className.replace(/\btheme-(dark|light)\b/, `theme-${theme}`);
    return classes;
  }, theme);
  try {
    return await fn();
  } finally {
    await page.evaluate((classes) => {
      [...document.querySelectorAll(".app:not(.focus)")].forEach((a, i) => {
        if (classes[i] !== undefined) a.className = classes[i];
      });
    }, before);
  }
}

/**
 * Scans the screen the page shows with axe-core, in each theme asked for, and fails with every
 * violation named: the rules above, plus exactly one `main` and one `h1` on the screen.
 */
export async function a11yScan(page, where, { themes = ["dark", "light"] } = {}) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ url: AXE_PATH });
  const problems = [];
  for (const theme of themes) {
    const found = await inTheme(page, theme, () =>
      page.evaluate(async (rules) => {
        const out = [];
        const shown = (el) => !!(el.offsetWidth || el.offsetHeight || el.getClientRects().length);
        const mains = [...document.querySelectorAll("main, [role=main]")].filter(shown).length;
        const h1s = [...document.querySelectorAll("h1, [role=heading][aria-level='1']")].filter(shown).length;
        if (mains !== 1) out.push(`${mains} main landmarks`);
        if (h1s !== 1) out.push(`${h1s} level-one headings`);
        const r = await window.axe.run(document, { runOnly: { type: "rule", values: rules }, resultTypes: ["violations"] });
        for (const v of r.violations) {
          for (const n of v.nodes) {
            const d = n.any?.[0]?.data;
            const ratio = d && d.contrastRatio ? ` ${d.contrastRatio}:1 (${d.fgColor} on ${d.bgColor})` : "";
            out.push(`${v.id}: ${n.target.join(" ")}${ratio} «${(n.html || "").slice(0, 90)}»`);
          }
        }
        return out;
      }, AXE_RULES),
    );
    problems.push(...found.map((f) => `${theme}: ${f}`));
  }
  check(problems.length === 0, `${where}:\n  ${problems.join("\n  ")}`);
}

/**
 * The colours an element's text is painted with: its text colour and the backdrop under it (the
 * first opaque background among it and its ancestors, with translucent ones laid over it), both
 * as [r, g, b], and their contrast ratio. With `themes`, a list of them, one reading per theme,
 * all taken at once (for an element that does not stay long, such as a toast).
 */
export function textColours(loc, themes = null) {
  return loc.evaluate((el, themes) => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    // Any CSS colour syntax (rgb, color(srgb …), color-mix results) read back as a pixel.
    const rgba = (c) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = "#000";
      ctx.fillStyle = c;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return a === 0 ? [0, 0, 0, 0] : [r, g, b, a / 255];
    };
    const over = (top, under) => top.slice(0, 3).map((v, i) => v * top[3] + under[i] * (1 - top[3]));
    const lum = (c) =>
      c.map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
    const read = () => {
      const layers = [];
      for (let n = el; n; n = n.parentElement) {
        const bg = rgba(getComputedStyle(n).backgroundColor);
        if (bg[3] > 0) layers.push(bg);
        if (bg[3] === 1) break;
      }
      let back = [255, 255, 255];
      for (const l of layers.reverse()) back = over(l, back);
      const fg = over(rgba(getComputedStyle(el).color), back);
      const [hi, lo] = [lum(fg), lum(back)].sort((a, b) => b - a);
      return { fg: fg.map(Math.round), bg: back.map(Math.round), ratio: Math.round(((hi + 0.05) / (lo + 0.05)) * 100) / 100 };
    };
    if (!themes) return read();
    const apps = [...document.querySelectorAll(".app:not(.focus)")];
    const classes = apps.map((a) => a.className);
    try {
      return Object.fromEntries(
        themes.map((t) => {
          for (const a of apps) a.className = a.className.replace(/\btheme-(dark|light)\b/, `theme-${t}`);
          return [t, read()];
        }),
      );
    } finally {
      apps.forEach((a, i) => (a.className = classes[i]));
    }
  }, themes);
}

/**
 * Holds the pointer over a control and checks that its text keeps the colours it has without
 * the pointer, readable (4.5:1) against its own background: a pressed chip under the pointer
 * must still show its figure.
 */
export async function checkHoverKeepsColours(page, loc, what) {
  await page.mouse.move(0, 0);
  const calm = await textColours(loc);
  await loc.hover();
  const hovered = await textColours(loc);
  check(
    hovered.ratio >= 4.5 && JSON.stringify(hovered) === JSON.stringify(calm),
    `${what}: ${JSON.stringify(calm)} without the pointer, ${JSON.stringify(hovered)} under it`,
  );
}

/**
 * Checks, in both themes, that an element's computed styles come from the theme: `want` maps a
 * CSS property to the custom property ("--card") or plain value ("transparent") it must
 * resolve to, as a probe in the same theme reads it; a control left to the platform's look (its
 * grey, its font) fails.
 */
export async function checkThemed(page, loc, want, what) {
  for (const theme of ["dark", "light"]) {
    const wrong = await inTheme(page, theme, () =>
      loc.evaluate((el, want) => {
        const probe = document.createElement("i");
        el.closest(".app").append(probe);
        const out = [];
        for (const [prop, token] of Object.entries(want)) {
          probe.style.setProperty(prop, token.startsWith("--") ? `var(${token})` : token);
          const expect = getComputedStyle(probe).getPropertyValue(prop);
          const got = getComputedStyle(el).getPropertyValue(prop);
          if (got !== expect) out.push(`${prop} is ${got}, not ${token} (${expect})`);
        }
        probe.remove();
        return out;
      }, want),
    );
    check(wrong.length === 0, `${what} in the ${theme} theme: ${wrong.join("; ")}`);
  }
}
