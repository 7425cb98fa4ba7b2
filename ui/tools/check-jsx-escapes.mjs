// Refuses backslash escapes where JSX does not read them: in JSX text and in quoted JSX
// attribute values, "\u2026" is six characters on screen, not an ellipsis. Escapes belong in
// JavaScript strings ({"\u2026"} or a template); the character itself is fine anywhere.
//
//   node tools/check-jsx-escapes.mjs [folder]      (default: src)
// Exits 1 and lists every place found.

import { readdir, readFile } from "node:fs/promises";
import { join, relative, resolve } from "node:path";
import ts from "typescript";

const ESCAPE = /\\(u\{?[0-9a-fA-F]|x[0-9a-fA-F]{2}|[nrt0'"\\])/;

async function* sources(dir) {
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (entry.name.endsWith(".tsx") || entry.name.endsWith(".jsx")) yield path;
  }
}

/** Every JSX text or quoted attribute value of one file holding an escape: {line, text}. */
export function findEscapes(fileName, text) {
  const file = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const found = [];
  const report = (node, raw) => {
    const { line } = file.getLineAndCharacterOfPosition(node.getStart(file));
    found.push({ line: line + 1, text: raw.trim().slice(0, 80) });
  };
  const visit = (node) => {
    if (node.kind === ts.SyntaxKind.JsxText) {
      const raw = node.getText(file);
      if (ESCAPE.test(raw)) report(node, raw);
    } else if (ts.isJsxAttribute(node) && node.initializer && ts.isStringLiteral(node.initializer)) {
      const raw = node.initializer.getText(file);
      if (ESCAPE.test(raw.slice(1, -1))) report(node.initializer, raw);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

async function main() {
  const root = resolve(process.argv[2] ?? "src");
  let count = 0;
  for await (const path of sources(root)) {
    for (const f of findEscapes(path, await readFile(path, "utf8"))) {
      count += 1;
      console.log(`${relative(process.cwd(), path)}:${f.line}: a backslash escape shows as text in JSX: ${f.text}`);
    }
  }
  if (count > 0) {
    console.log(`${count} escape(s) in JSX text or attribute values: write the character, or put the string in braces`);
    process.exit(1);
  }
  console.log("no backslash escapes in JSX text or attribute values");
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(new URL(import.meta.url).pathname)) await main();
