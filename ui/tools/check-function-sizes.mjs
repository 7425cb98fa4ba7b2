// Refuses production functions longer than a limit (200 lines): a screen that long is a layout
// and its state machine in one body; its state and actions belong in a hook (`useXxx.ts`) and its
// parts in named sub-components. Tests (`*.test.ts(x)`, `test-*.ts`, `test-setup.ts`) may be long.
//
//   node tools/check-function-sizes.mjs [folder] [--limit N]     (default: src, 200)
// Lists every function over the limit, longest first, and exits 1 when there is one.

import { readdir, readFile } from "node:fs/promises";
import { join, relative, resolve, sep } from "node:path";
import ts from "typescript";

export const LIMIT = 200;

/** Functions kept whole on purpose, by path under the folder checked and name, with the reason. */
export const KEPT_WHOLE = new Map([
  [
    "screens/handouts/useBlockWindow.ts useBlockWindow",
    "the reader's windowing: one state machine over rendered blocks, gap heights, the anchor kept through layout changes, jumps and smooth scrolls, tuned against the long-handout browser tests; split it together with them",
  ],
]);

/** Tests and test helpers are not production code (the same files the UI build leaves out). */
export function isProduction(path) {
  return /\.(ts|tsx)$/.test(path) && !/\.d\.ts$/.test(path) && !/\.test\.tsx?$|(^|\/)test-[^/]*\.ts$|(^|\/)test-setup\.ts$/.test(path);
}

async function* sources(dir) {
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (isProduction(path)) yield path;
  }
}

/** The name a reader would look for: the declaration's own, or what it is assigned to. */
function nameOf(node, file) {
  if (node.name) return node.name.getText(file);
  const parent = node.parent;
  if (parent && (ts.isVariableDeclaration(parent) || ts.isPropertyAssignment(parent) || ts.isPropertyDeclaration(parent))) {
    return parent.name.getText(file);
  }
  if (parent && ts.isCallExpression(parent)) {
    // useCallback(() => …), memo(function …), forwardRef(…): named after the call's target.
    const target = nameOf(parent, file);
    return target === "(anonymous)" ? `${parent.expression.getText(file)}(…)` : target;
  }
  return "(anonymous)";
}

/** Every function of one file longer than `limit` lines: {name, line, lines}. Nested functions
 *  count inside their enclosing one and are listed on their own when they pass the limit too. */
export function longFunctions(fileName, text, limit = LIMIT) {
  const kind = fileName.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, kind);
  const found = [];
  const visit = (node) => {
    if (ts.isFunctionLike(node) && "body" in node && node.body) {
      const first = file.getLineAndCharacterOfPosition(node.getStart(file)).line;
      const last = file.getLineAndCharacterOfPosition(node.getEnd()).line;
      const lines = last - first + 1;
      if (lines > limit) found.push({ name: nameOf(node, file), line: first + 1, lines });
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

async function main() {
  const args = process.argv.slice(2);
  const at = args.indexOf("--limit");
  const limit = at >= 0 ? Number(args.splice(at, 2)[1]) : LIMIT;
  if (!Number.isInteger(limit) || limit < 1) {
    console.log("--limit takes a positive whole number of lines");
    process.exit(2);
  }
  const root = resolve(args[0] ?? "src");
  const all = [];
  for await (const path of sources(root)) {
    const under = relative(root, path).split(sep).join("/");
    for (const f of longFunctions(path, await readFile(path, "utf8"), limit)) {
      const why = KEPT_WHOLE.get(`${under} ${f.name}`);
      if (why) console.log(`${relative(process.cwd(), path)}:${f.line}: ${f.name} (${f.lines} lines) is kept whole: ${why}`);
      else all.push({ path, ...f });
    }
  }
  all.sort((a, b) => b.lines - a.lines);
  for (const f of all) console.log(`${relative(process.cwd(), f.path)}:${f.line}: ${f.name} is ${f.lines} lines`);
  if (all.length > 0) {
    console.log(`${all.length} function(s) over ${limit} lines: move state and actions into a hook and parts into sub-components`);
    process.exit(1);
  }
  console.log(`no function over ${limit} lines`);
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(new URL(import.meta.url).pathname)) await main();
