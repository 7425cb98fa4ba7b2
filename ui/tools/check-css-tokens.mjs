// Every custom property the built UI reads must have a value in both themes. A var(--x) whose
// --x no theme defines falls back to whatever the call site wrote (usually a light colour), so a
// screen turns into a white panel with pale text in the dark theme.
//
// Reads the built style sheets and scripts of dist/assets:
// - theme definitions: rules whose selector is ":root" or ".app" (both themes; the dark theme is
//   ".app.theme-dark", so it inherits them), ".app.theme-dark" (dark only) and ".app.theme-light"
//   or ".app:not(.theme-dark)" (light only);
// - local definitions: a custom property set by any other rule (a component's own --rating);
// - properties set at run time by the screens: a quoted "--name" in ui/src (style objects,
//   setProperty).
// A use counts as defined when the property has a local or run-time definition, or a theme
// definition in both themes. Fallbacks (var(--x, #fff)) do not count.
//
//   node tools/check-css-tokens.mjs [dist] [src]     (defaults: ../dist, src)

import { readdir, readFile } from "node:fs/promises";
import { join, resolve } from "node:path";

const BOTH = new Set([":root", ".app", "html", "body"]);
const DARK = new Set([".app.theme-dark", ".theme-dark.app", ".theme-dark"]);
const LIGHT = new Set([".app.theme-light", ".theme-light.app", ".theme-light", ".app:not(.theme-dark)"]);

/** The rules of a style sheet as [selector text, body text], at-rule blocks opened. */
export function rules(css) {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const out = [];
  const walk = (s) => {
    let i = 0;
    while (i < s.length) {
      const open = s.indexOf("{", i);
      if (open < 0) break;
      const head = s.slice(i, open).trim();
      let depth = 1;
      let j = open + 1;
      for (; j < s.length && depth > 0; j += 1) {
        if (s[j] === "{") depth += 1;
        else if (s[j] === "}") depth -= 1;
      }
      const body = s.slice(open + 1, j - 1);
      const last = head.split(";").pop().trim();
      if (last.startsWith("@")) {
        if (/^@(media|supports|layer|container|document)\b/.test(last)) walk(body);
      } else if (body.includes("{")) {
        walk(body); // nested rules
      } else {
        out.push([last, body]);
      }
      i = j;
    }
  };
  walk(text);
  return out;
}

/** Custom properties a declaration body sets. */
const defined = (body) => [...body.matchAll(/(?:^|;|\s)(--[A-Za-z0-9_-]+)\s*:/g)].map((m) => m[1]);
/** Custom properties a text reads through var(). */
const used = (text) => [...text.matchAll(/var\(\s*(--[A-Za-z0-9_-]+)/g)].map((m) => m[1]);

/** {light, dark, local} definitions and every use ({name, where}) of the given sheets and scripts. */
export function collect(sheets, scripts) {
  const light = new Set();
  const dark = new Set();
  const local = new Set();
  const uses = [];
  for (const [file, css] of sheets) {
    for (const [selector, body] of rules(css)) {
      const names = defined(body);
      for (const sel of selector.split(",").map((x) => x.trim())) {
        for (const n of names) {
          if (BOTH.has(sel)) {
            light.add(n);
            dark.add(n);
          } else if (DARK.has(sel)) dark.add(n);
          else if (LIGHT.has(sel)) light.add(n);
          else local.add(n);
        }
      }
      for (const n of used(body)) uses.push({ name: n, where: `${file}: ${selector.slice(0, 60)}` });
    }
  }
  for (const [file, js] of scripts) for (const n of used(js)) uses.push({ name: n, where: `${file}: script` });
  return { light, dark, local, uses };
}

/** The uses that are not defined in both themes, one per property and place. */
export function missing({ light, dark, local, uses }, runtime) {
  const seen = new Set();
  const out = [];
  for (const u of uses) {
    if (local.has(u.name) || runtime.has(u.name)) continue;
    const lacks = [!light.has(u.name) && "light", !dark.has(u.name) && "dark"].filter(Boolean);
    if (lacks.length === 0) continue;
    const key = `${u.name} ${u.where}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ ...u, lacks });
  }
  return out;
}

async function* files(dir, test) {
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* files(path, test);
    else if (test(entry.name)) yield path;
  }
}

async function main() {
  const dist = resolve(process.argv[2] ?? "../dist");
  const src = resolve(process.argv[3] ?? "src");
  const sheets = [];
  const scripts = [];
  for await (const p of files(join(dist, "assets"), (n) => n.endsWith(".css"))) sheets.push([p.slice(dist.length + 1), await readFile(p, "utf8")]);
  for await (const p of files(join(dist, "assets"), (n) => n.endsWith(".js"))) scripts.push([p.slice(dist.length + 1), await readFile(p, "utf8")]);
  if (sheets.length === 0) {
    console.log(`no style sheets in ${dist}/assets: build the UI first`);
    process.exit(2);
  }
  const runtime = new Set();
  for await (const p of files(src, (n) => /\.tsx?$/.test(n) && !/\.test\.tsx?$/.test(n))) {
    for (const m of (await readFile(p, "utf8")).matchAll(/["'`](--[A-Za-z0-9_-]+)["'`]/g)) runtime.add(m[1]);
  }
  const found = collect(sheets, scripts);
  const bad = missing(found, runtime);
  for (const b of bad) console.log(`${b.name} is not defined in the ${b.lacks.join(" or ")} theme (${b.where})`);
  if (bad.length > 0) {
    console.log(`${new Set(bad.map((b) => b.name)).size} custom properties used without a value in both themes`);
    process.exit(1);
  }
  console.log(`${found.uses.length} uses of ${new Set(found.uses.map((u) => u.name)).size} custom properties, all defined in both themes`);
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(new URL(import.meta.url).pathname)) await main();
