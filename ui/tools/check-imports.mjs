// Refuses imports that point up or sideways between the UI's layers, so that the folder listing
// stays the map of the page. From the top:
//   app/ (and main.tsx)   the route table and the layout; may import anything below
//   screens/<group>/      one screen group; its own folder and the layers below, never another
//                         group: what two groups share lives in screens/common/ or components/
//   screens/common/       what several screen groups share
//   components/           shared pieces that know no screen
//   frame/                the bridge, the route client, preview mode; imports only itself
//   styles/               design tokens and base styles
// Every relative import counts: static, `export … from`, dynamic `import()`, style modules,
// tests included (a test moves with the code it tests).
//
//   node tools/check-imports.mjs [folder]      (default: src)
// Exits 1 and lists every import refused.

import { readdir, readFile } from "node:fs/promises";
import { dirname, join, relative, resolve, sep } from "node:path";
import ts from "typescript";

const BELOW = {
  app: ["app", "screens", "common", "components", "frame", "styles"],
  screens: ["common", "components", "frame", "styles"],
  common: ["common", "components", "frame", "styles"],
  components: ["components", "frame", "styles"],
  frame: ["frame"],
  styles: ["styles"],
};

/**
 * The layer of a path relative to the source folder ("/" separated): {layer, group} with the
 * screen group's name for a screen, or null for a path outside every layer.
 */
export function layerOf(path) {
  const parts = path.split("/");
  if (parts.length === 1) return { layer: "app" }; // main.tsx, test-setup.ts
  const [top, second] = parts;
  if (top === "screens") {
    if (parts.length === 2) return null; // every screen lives in its group's folder
    return second === "common" ? { layer: "common" } : { layer: "screens", group: second };
  }
  return Object.hasOwn(BELOW, top) && top !== "screens" ? { layer: top } : null;
}

/** Why `from` may not import `to` (both relative to the source folder), or null when it may. */
export function refusal(from, to) {
  const a = layerOf(from);
  if (!a) return `${from} lies outside every layer (screens live in a group's folder)`;
  const b = to.startsWith("../") ? null : layerOf(to);
  if (!b) return `${to} lies outside every layer`;
  if (a.layer === "screens" && b.layer === "screens") {
    return a.group === b.group ? null : `the ${a.group} screens may not import the ${b.group} screens: share it through screens/common or components`;
  }
  if (BELOW[a.layer].includes(b.layer)) return null;
  return `${a.layer} may not import ${b.layer === "screens" ? `the ${b.group} screens` : b.layer}`;
}

/** The relative module names one source file imports, with their lines. */
export function importsOf(text) {
  const line = (pos) => text.slice(0, pos).split("\n").length;
  return ts
    .preProcessFile(text, true, true)
    .importedFiles.filter((f) => f.fileName.startsWith("."))
    .map((f) => ({ name: f.fileName, line: line(f.pos) }));
}

async function* sources(dir) {
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.(ts|tsx|mts|js|jsx|mjs)$/.test(entry.name)) yield path;
  }
}

async function main() {
  const root = resolve(process.argv[2] ?? "src");
  const rel = (p) => relative(root, p).split(sep).join("/");
  let files = 0;
  let count = 0;
  for await (const path of sources(root)) {
    files += 1;
    for (const imp of importsOf(await readFile(path, "utf8"))) {
      const why = refusal(rel(path), rel(resolve(dirname(path), imp.name)));
      if (!why) continue;
      count += 1;
      console.log(`${relative(process.cwd(), path)}:${imp.line}: imports "${imp.name}": ${why}`);
    }
  }
  if (count > 0) {
    console.log(`${count} import(s) across the layers' boundaries`);
    process.exit(1);
  }
  console.log(`${files} source files, every import within the layers' boundaries`);
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(new URL(import.meta.url).pathname)) await main();
