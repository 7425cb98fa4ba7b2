// @vitest-environment node
import { describe, expect, it } from "vitest";
import { findEscapes } from "./check-jsx-escapes.mjs";
import { collect, missing, rules } from "./check-css-tokens.mjs";
import { importsOf, refusal } from "./check-imports.mjs";
import { entryScripts, findTexts, sampleTexts } from "./check-preview-samples.mjs";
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

describe("import boundary check", () => {
  it.each([
    ["app/router.tsx", "screens/quiz/QuizScreen.tsx", null],
    ["main.tsx", "app/router.tsx", null],
    ["screens/quiz/Runner.tsx", "screens/quiz/logic.ts", null],
    ["screens/stats/HistoryScreen.tsx", "screens/common/quiz-setup.tsx", null],
    ["screens/common/gate.tsx", "components/shell.tsx", null],
    ["components/toast.tsx", "frame/route.ts", null],
    ["screens/stats/HistoryScreen.tsx", "screens/study/parts.tsx", "the stats screens may not import the study screens: share it through screens/common or components"],
    ["screens/quiz/Runner.tsx", "app/layout.tsx", "screens may not import app"],
    ["screens/common/library.ts", "screens/library/logic.ts", "common may not import the library screens"],
    ["components/nav.tsx", "screens/common/ids.ts", "components may not import common"],
    ["frame/router.tsx", "screens/quiz/QuizScreen.tsx", "frame may not import the quiz screens"],
    ["frame/route.ts", "components/format.ts", "frame may not import components"],
    ["screens/layout.tsx", "components/nav.tsx", "screens/layout.tsx lies outside every layer (screens live in a group's folder)"],
    ["frame/config.ts", "../package.json", "../package.json lies outside every layer"],
  ])("%s importing %s", (from, to, why) => expect(refusal(from, to)).toBe(why));

  it("reads static, re-exported, dynamic and style imports with their lines, not packages", () => {
    const source = [
      'import { a } from "./a";',
      'import type { B } from "../b";',
      'export { c } from "./c";',
      'const d = () => import("../d/D");',
      'import s from "./x.module.css";',
      'import { useState } from "react";',
    ].join("\n");
    expect(importsOf(source)).toEqual([
      { name: "./a", line: 1 }, { name: "../b", line: 2 }, { name: "./c", line: 3 }, { name: "../d/D", line: 4 }, { name: "./x.module.css", line: 5 },
    ]);
  });
});

describe("preview sample check", () => {
  it("takes long plain string literals as the sample texts", () => {
    const source = 'const a = { name: "Financial Accounting and Reporting", id: "far", t: `Due in two days, then more`, e: "Caf\u00e9 with a long long name", q: "It\'s a long quoted sample" };';
    expect(sampleTexts(source)).toEqual(["Financial Accounting and Reporting", "Due in two days, then more"]);
  });

  it("finds them per script and names the entry scripts", () => {
    expect(findTexts([["assets/a.js", 'x="Financial Accounting"'], ["assets/b.js", "y=1"]], ["Financial Accounting", "Taxation of estates"])).toEqual([["assets/a.js", "Financial Accounting"]]);
    const html = '<script type="module" crossorigin src="/assets/index-F3.js"></script><link rel="modulepreload" href="/assets/vendor-A1.js"><link rel="stylesheet" href="/assets/index-C.css">';
    expect(entryScripts(html)).toEqual(["assets/index-F3.js", "assets/vendor-A1.js"]);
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
