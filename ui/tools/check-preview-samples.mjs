// Refuses preview mode's sample data in the production build: no script of dist/ may hold a text
// of src/frame/preview-data.ts. The preview build shows that the check sees them: there they
// are, but only in scripts that the page loads later (the entry script has none).
//
//   node tools/check-preview-samples.mjs <dist> <preview build> [src]
// Exits 1 and lists every sample text found where it must not be.

import { readdir, readFile } from "node:fs/promises";
import { join, relative, resolve } from "node:path";
import ts from "typescript";

const SAMPLES = "frame/preview-data.ts";

/** The sample texts of a source: its plain ASCII string literals of 16 characters or more (a
 * minifier keeps such a string as it is, so a script holds it verbatim). */
export function sampleTexts(text) {
  const file = ts.createSourceFile(SAMPLES, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TS);
  const found = new Set();
  const visit = (node) => {
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
      if (node.text.length >= 16 && /^[\x20-\x7e]+$/.test(node.text) && !/["'`\\]/.test(node.text)) found.add(node.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return [...found];
}

/** The scripts index.html loads at start (its module script and preloads), as asset paths. */
export function entryScripts(html) {
  return [...html.matchAll(/<(?:script|link)\b[^>]*?(?:src|href)="\/?(assets\/[^"]+\.js)"/g)].map((m) => m[1]);
}

/** [script, text] for every sample text found in the scripts ([name, content] pairs). */
export function findTexts(scripts, texts) {
  return scripts.flatMap(([name, content]) => texts.filter((t) => content.includes(t)).map((t) => [name, t]));
}

async function scripts(dist) {
  const dir = join(dist, "assets");
  const names = (await readdir(dir)).filter((n) => n.endsWith(".js"));
  return Promise.all(names.map(async (n) => [`assets/${n}`, await readFile(join(dir, n), "utf8")]));
}

async function main() {
  const [dist, preview] = [process.argv[2], process.argv[3]].map((p) => resolve(p ?? ""));
  const src = resolve(process.argv[4] ?? "src");
  if (!process.argv[3]) {
    console.log("usage: check-preview-samples.mjs <dist> <preview build> [src]");
    process.exit(2);
  }
  // A text that some other source holds too is no sample of its own.
  const others = [];
  const walk = async (dir) => {
    for (const e of await readdir(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) await walk(p);
      else if (/\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) && relative(src, p) !== SAMPLES) others.push(await readFile(p, "utf8"));
    }
  };
  await walk(src);
  const texts = sampleTexts(await readFile(join(src, SAMPLES), "utf8")).filter((t) => !others.some((o) => o.includes(t)));

  const problems = [];
  for (const [name, text] of findTexts(await scripts(dist), texts)) problems.push(`${relative(process.cwd(), join(dist, name))} holds the sample text "${text}"`);
  const previewScripts = await scripts(preview);
  const entry = new Set(entryScripts(await readFile(join(preview, "index.html"), "utf8")));
  const inPreview = findTexts(previewScripts, texts);
  if (entry.size === 0) problems.push(`no entry script in ${preview}/index.html`);
  if (inPreview.length === 0) problems.push(`none of ${texts.length} sample texts is in the preview build ${preview}: the check sees nothing`);
  for (const [name, text] of inPreview.filter(([name]) => entry.has(name))) problems.push(`the preview build's entry script ${name} holds the sample text "${text}": load the samples lazily`);

  for (const p of problems) console.log(p);
  if (problems.length > 0) process.exit(1);
  console.log(`${texts.length} sample texts: none in ${dist}; in the preview build only outside its entry script (${new Set(inPreview.map(([n]) => n)).size} script)`);
}

if (process.argv[1] && resolve(process.argv[1]) === resolve(new URL(import.meta.url).pathname)) await main();
