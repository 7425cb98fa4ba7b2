import { describe, expect, it } from "vitest";
import { findEscapes } from "./check-jsx-escapes.mjs";
import { collect, missing, rules } from "./check-css-tokens.mjs";
import { isProduction, longFunctions } from "./check-function-sizes.mjs";

describe("JSX escape check", () => {
  it("finds escapes in JSX text and quoted attributes, not in strings or braces", () => {
    const source = [
      "const a = <p>Waiting\\u2026</p>;",
      'const b = <p title="Caf\\u00e9">{"\\u2026"}</p>;',
      "const c = <p>{`\\u00b7`} · fine…</p>;",
      'const d = "\\u2713";',
    ].join("\n");
    expect(findEscapes("x.tsx", source).map((f) => f.line)).toEqual([1, 2]);
  });
});

describe("theme token check", () => {
  const sheet = `
    :root { --font-sans: Inter; }
    .app { --ink: #111; --card: #fff; }
    .app.theme-dark { --ink: #eee; --glow: #333; }
    @media (min-width: 10px) { .x { color: var(--ink); background: var(--surface, #fff); } }
    .y { --rating: var(--card); color: var(--rating); font-family: var(--font-sans); }
    .z { box-shadow: 0 0 1px var(--glow); width: var(--fit, 1px); }`;

  it("reads rules inside at-rule blocks", () => {
    expect(rules(sheet).map(([sel]) => sel)).toEqual([":root", ".app", ".app.theme-dark", ".x", ".y", ".z"]);
  });

  it("refuses a fallback-only property and one only the dark theme defines", () => {
    const found = collect([["a.css", sheet]], [["a.js", 'style:"var(--ink)",e:"var(--bad)"']]);
    const bad = missing(found, new Set(["--fit"]));
    expect(bad.map((b) => `${b.name} ${b.lacks.join("+")}`)).toEqual(["--surface light+dark", "--glow light", "--bad light+dark"]);
  });
});

describe("function size check", () => {
  const body = (n) => Array.from({ length: n - 2 }, (_, i) => `  const v${i} = ${i};`).join("\n");
  const fn = (head, n) => `${head}\n${body(n)}\n}`;

  it("measures declarations, arrows, methods and hook callbacks by their name, nested ones too", () => {
    const source = [
      fn("export function Screen() {", 6),
      fn("const useThing = () => {", 5),
      fn("class Box { draw() {", 5) + "}",
      `function Outer() {\n  useEffect(() => {\n${body(5)}\n  });\n}`,
    ].join("\n");
    const found = longFunctions("x.tsx", source, 4).map((f) => `${f.name}@${f.line}:${f.lines}`);
    expect(found).toEqual(["Screen@1:6", "useThing@7:5", "draw@12:5", "Outer@17:7", "useEffect(…)@18:5"]);
    expect(longFunctions("x.ts", fn("function ok() {", 4), 4)).toEqual([]);
  });

  it("leaves tests and test helpers out", () => {
    expect(["a/Screen.tsx", "a/logic.ts", "own-test/OwnTest.tsx"].every(isProduction)).toBe(true);
    expect(["a/logic.test.ts", "a/b.test.tsx", "frame/test-bridge.ts", "src/test-setup.ts", "x.d.ts", "a.css"].some(isProduction)).toBe(false);
  });
});
