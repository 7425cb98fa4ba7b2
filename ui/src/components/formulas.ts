// Formulas: which ones KaTeX is asked to typeset, what their markup costs the page, and the markup,
// made once. What a formula costs is what KaTeX builds, not how long its source is: "\sqrt{}",
// "\xrightarrow{}" or a combining accent is a letter or two of source and twenty elements of
// markup, a display matrix of 7,960 "&" took 21.7 s and a gigabyte, and a formula that defines a
// command and uses it 500 times 16 s. So a formula is first parsed (KaTeX's parser is cheap: a
// fiftieth of typesetting) and its elements estimated from the kinds of node it holds; one that the
// text's allowance (text-budget.ts) can take is typeset and its markup's real elements are taken
// from the allowance. A formula past the allowance shows as its source. The rich text and the
// handout documents share this, without the Markdown stack.

import katex from "katex";

/** Groups, \left…\right pairs, environments, optional arguments and combining accents inside each
 *  other. A formula past it shows as its source, as one defining commands does ("formula defining
 *  a command": 0.2 s, 18 MB, most of it the page's load of the text). */
export const MATH_DEPTH = 64;

// Commands that define commands: a definition used a few hundred times (KaTeX allows 500
// expansions) turns a short formula into hundreds of thousands of symbols.
const DEFINES = /\\(?:def|gdef|edef|xdef|let|futurelet|newcommand|renewcommand|providecommand|global|long)(?![A-Za-z])/;

const SETTINGS = { trust: false, strict: "ignore", throwOnError: false, maxExpand: 500, maxSize: 20, output: "htmlAndMathml" } as const;

/** The elements KaTeX's markup (HTML and MathML) holds for each kind of node of its parse tree,
 *  beyond its children's: fitted by least squares on 800 formulas of 70 constructs and their mixes
 *  (each construct alone, repeated, and in random sequences and matrices), then rounded up. A
 *  letter or digit next to others of its kind shares their element; an operator has its own. */
const ELEMENTS: Record<string, number> = {
  horizBrace: 24, xArrow: 23, genfrac: 21, sqrt: 18, underline: 16, supsub: 15, enclose: 15, accent: 14, "accent-token": 14,
  accentUnder: 16, align: 11, overline: 11, leftright: 8, "leftright-right": 2, middle: 4, array: 8, cdlabel: 12, cdlabelparent: 12,
  operatorname: 4, lap: 4, spacing: 4, delimsizing: 3, rule: 3, smash: 3, ordgroup: 3, kern: 2, styling: 2, op: 2, text: 2,
  atom: 4, mathord: 2, textord: 2, phantom: 1, vphantom: 1, htmlmathml: 1, color: 1, "color-token": 1, mclass: 1, font: 1,
  sizing: 2, cr: 2, infix: 1, internal: 1, size: 1, tag: 8, raisebox: 6, vcenter: 6, hbox: 2, pmb: 4, reflectbox: 2,
  mathchoice: 4, verb: 2, "op-token": 2, environment: 2, raw: 2, url: 2, href: 4, html: 4, includegraphics: 4,
};
/** A node of a kind not listed: as many as the costliest kind. */
const UNLISTED = 24;
/** The markup around every formula (its outer elements, the MathML root and annotation), and how
 *  deep they nest. */
const FRAME = 10;
const FRAME_DEPTH = 5;

/** KaTeX's parse tree of a formula, or null when it fails to parse (KaTeX then shows the source
 *  in the error colour: a few elements). */
function parseTree(tex: string, display: boolean): unknown {
  try {
    return (katex as unknown as { __parse(tex: string, settings: object): unknown }).__parse(tex, { ...SETTINGS, displayMode: display });
  } catch {
    return null;
  }
}

/** About how many elements KaTeX's markup of a formula holds, and at least how deep its MathML
 *  nests, from its parse tree (a command that wraps the rest of its group, as a colour does, nests
 *  all that follows it). Infinite when it must not be typeset at all (nested past MATH_DEPTH in
 *  groups as written, or defining commands). */
export function formulaShape(tex: string, display: boolean): { elements: number; depth: number } {
  if (DEFINES.test(tex) || tooDeep(tex)) return { elements: Infinity, depth: Infinity };
  let n = FRAME;
  let deepest = 0;
  const stack: [unknown, number][] = [[parseTree(tex, display), 0]];
  while (stack.length > 0) {
    const [node, depth] = stack.pop()!;
    if (Array.isArray(node)) {
      for (const item of node) if (item && typeof item === "object") stack.push([item, depth]);
      continue;
    }
    if (!node || typeof node !== "object") continue;
    const type = (node as { type?: unknown }).type;
    let inner = depth;
    if (typeof type === "string") {
      n += ELEMENTS[type] ?? UNLISTED;
      inner = depth + 1;
      deepest = Math.max(deepest, inner);
    }
    for (const [key, value] of Object.entries(node)) if (key !== "loc" && value && typeof value === "object") stack.push([value, inner]);
  }
  // A node may nest two levels of the tree in one of the markup (a radical and its group): half
  // the tree's depth never counts more than the markup has.
  return { elements: n, depth: Math.ceil(deepest / 2) + FRAME_DEPTH };
}

/** The elements of a formula's markup, how many of them are pictures (stretchy arrows, braces,
 *  radicals: each a path the page must draw), and how deep its MathML nests (KaTeX's HTML half
 *  stays shallow where its MathML nests a level per command: a colour or a style changed). */
export function markupSize(html: string): { elements: number; pictures: number; depth: number } {
  let elements = 0;
  let pictures = 0;
  let depth = 0;
  let deepest = 0;
  const mathml = html.indexOf('<span class="katex-html"');
  for (let i = html.indexOf("<"); i >= 0; i = html.indexOf("<", i + 1)) {
    const c = html.charCodeAt(i + 1);
    if ((c >= 97 && c <= 122) || (c >= 65 && c <= 90)) {
      elements++;
      if (html.startsWith("svg", i + 1)) pictures++;
      if (mathml >= 0 && i >= mathml) continue;
      const end = html.indexOf(">", i);
      if (end > 0 && html[end - 1] !== "/") deepest = Math.max(deepest, ++depth);
    } else if (c === 47 && (mathml < 0 || i < mathml)) depth--;
  }
  return { elements, pictures, depth: deepest };
}

const COMBINING = /[\u0300-\u036f]/;
// Commands whose optional argument, in brackets right after them, is parsed as a group.
const OPTIONAL = /^(?:sqrt|smash|rule|includegraphics|x[A-Za-z]+|\\)$/;

/** Whether a formula nests deeper than MATH_DEPTH: groups, environments, \left…\right, optional
 *  arguments (a bracket right after a command that takes one: "[a,b)" is an interval) and
 *  combining accents (each sits on the one before it). */
function tooDeep(tex: string): boolean {
  let depth = 0;
  let optional = 0;
  let accents = 0;
  for (let i = 0; i < tex.length; i++) {
    const c = tex[i];
    if (COMBINING.test(c)) {
      if (depth + optional + ++accents > MATH_DEPTH) return true;
      continue;
    }
    accents = 0;
    if (c === "\\") {
      let j = i + 1;
      while (j < tex.length && /[A-Za-z]/.test(tex[j])) j++;
      // A command's name, or the one character it escapes ("\{", "\\").
      const name = j > i + 1 ? tex.slice(i + 1, j) : tex.slice(i + 1, j + 1);
      if (name === "left" || name === "begin" || name === "bgroup" || name === "begingroup") depth++;
      else if (name === "right" || name === "end" || name === "egroup" || name === "endgroup") depth = Math.max(0, depth - 1);
      i += name.length;
      // "\left(" and "\right]" take their delimiter along.
      if (name === "left" || name === "right") i++;
      else if (OPTIONAL.test(name)) {
        let k = i + 1;
        while (tex[k] === " ") k++;
        if (tex[k] === "[") {
          optional++;
          i = k;
        }
      }
    } else if (c === "{") depth++;
    else if (c === "}") depth = Math.max(0, depth - 1);
    else if (c === "]" && optional > 0) optional--;
    else continue;
    if (depth + optional > MATH_DEPTH) return true;
  }
  return false;
}

// A formula's markup is made once: a text shown again, or the same formula elsewhere, reuses it.
// The cache is dropped whole when it grows large.
const made = new Map<string, string | null>();
const MADE_MAX = 2000;

/** KaTeX's markup of a formula (errors shown in `errorColor`), or null when KaTeX fails outright
 *  (a formula that overflows its stack, say). */
export function formulaHtml(tex: string, display: boolean, errorColor: string): string | null {
  const key = `${display ? "D" : "I"}${errorColor}\u0000${tex}`;
  let html = made.get(key);
  if (html === undefined) {
    try {
      html = katex.renderToString(tex, { ...SETTINGS, displayMode: display, errorColor });
    } catch {
      html = null;
    }
    if (made.size >= MADE_MAX) made.clear();
    made.set(key, html);
  }
  return html;
}

// The fonts formulas use most, asked for when the first rich text or handout shows: one that
// arrives once formulas are on the page makes it lay out again everything it holds (0.3 to 0.6 s of
// a frame in the real window, for a reply's table of 80 formulas; in a handout block of 26,000
// elements of formulas, two layouts of 0.2 to 0.3 s each and their memory).
const FORMULA_FONTS = ["1em KaTeX_Main", "bold 1em KaTeX_Main", "italic 1em KaTeX_Main", "italic 1em KaTeX_Math", "1em KaTeX_AMS", "1em KaTeX_Size1", "1em KaTeX_Size2", "1em KaTeX_Size3", "1em KaTeX_Size4"];
let fontsAsked = false;

/** Asks the page for the formula fonts, once. */
export function askFormulaFonts(): void {
  if (fontsAsked || typeof document === "undefined" || !document.fonts) return;
  fontsAsked = true;
  for (const font of FORMULA_FONTS) void document.fonts.load(font).catch(() => {});
}
