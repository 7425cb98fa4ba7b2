// Between the rendered document and field offsets: a DOM point as a field offset, a selection as
// a whole-word range of one field, and a field range back as a DOM range (for painting).

import { fieldText, type HandoutDoc, type Sel } from "./document";

interface Pos {
  blockId: string;
  path: string;
  offset: number;
}

// A field is its spans, or one plain run that carries its offset itself (a table row shown as text).
const spansOf = (field: Element) => (field.hasAttribute("data-off") ? [field as HTMLElement] : [...field.querySelectorAll<HTMLElement>(":scope > [data-off]")]);
const spanLength = (span: HTMLElement) => (span.hasAttribute("data-math-span") ? 1 : (span.textContent ?? "").length);

export function textPosition(node: Node, offset: number, isEnd: boolean): Pos | null {
  const el = node instanceof Element ? node : node.parentElement;
  const field = el?.closest("[data-path]");
  const block = field?.closest("[data-block]");
  if (!field || !block) return null;
  const base = { blockId: block.getAttribute("data-block") ?? "", path: field.getAttribute("data-path") ?? "" };
  const spans = spansOf(field);
  for (const span of spans) {
    const start = Number(span.getAttribute("data-off"));
    const range = document.createRange();
    range.selectNodeContents(span);
    const point = document.createRange();
    point.setStart(node, offset);
    if (point.compareBoundaryPoints(Range.START_TO_START, range) <= 0) return { ...base, offset: start };
    if (point.compareBoundaryPoints(Range.START_TO_END, range) <= 0 || span.contains(node)) {
      if (span.hasAttribute("data-math-span")) return { ...base, offset: start + (isEnd ? 1 : 0) };
      const upTo = document.createRange();
      upTo.setStart(span, 0);
      upTo.setEnd(node, offset);
      return { ...base, offset: start + Math.min(upTo.toString().length, spanLength(span)) };
    }
  }
  const last = spans[spans.length - 1];
  return { ...base, offset: last ? Number(last.getAttribute("data-off")) + spanLength(last) : 0 };
}

const WORD = /[\p{L}\p{N}\p{M}'’-]/u;
const isWord = (c: string | undefined) => !!c && c !== "\uFFFC" && WORD.test(c);

export function selectionRange(doc: HandoutDoc, range: Range): Sel | null {
  const end = textPosition(range.endContainer, range.endOffset, true);
  const start = textPosition(range.startContainer, range.startOffset, false) ?? (end ? { ...end, offset: 0 } : null);
  if (!start) return null;
  const block = doc.blocks.find((b) => b.id === start.blockId);
  const text = block ? fieldText(block, start.path) : null;
  if (text === null) return null;
  let s = start.offset;
  let e = end && end.blockId === start.blockId && end.path === start.path ? end.offset : text.length;
  if (isWord(text[s])) while (s > 0 && isWord(text[s - 1])) s--;
  if (isWord(text[e - 1])) while (e < text.length && isWord(text[e])) e++;
  while (s < e && /\s/.test(text[s])) s++;
  while (e > s && /\s/.test(text[e - 1])) e--;
  return e > s ? { blockId: start.blockId, path: start.path, start: s, end: e } : null;
}

function pointIn(span: HTMLElement, offset: number, range: Range, which: "start" | "end") {
  const set = (node: Node, off: number) => (which === "start" ? range.setStart(node, off) : range.setEnd(node, off));
  if (span.hasAttribute("data-math-span")) {
    if (offset <= 0) range[which === "start" ? "setStartBefore" : "setEndBefore"](span);
    else range[which === "start" ? "setStartAfter" : "setEndAfter"](span);
    return;
  }
  const walker = document.createTreeWalker(span, NodeFilter.SHOW_TEXT);
  let left = offset;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const len = (n.textContent ?? "").length;
    if (left <= len) return set(n, left);
    left -= len;
  }
  range[which === "start" ? "setStartAfter" : "setEndAfter"](span);
}

export function fieldRange(container: Element, sel: Sel): Range | null {
  const block = container.querySelector(`[data-block="${CSS.escape(sel.blockId)}"]`);
  return block ? fieldRangeIn(block, sel) : null;
}

/** `fieldRange` inside a block's element already found (sel.blockId is not looked at). */
export function fieldRangeIn(block: Element, sel: Sel): Range | null {
  const field = block.querySelector(`[data-path="${CSS.escape(sel.path)}"]`);
  if (!field) return null;
  const spans = spansOf(field);
  const range = document.createRange();
  let i = spans.findIndex((sp) => sel.start < Number(sp.getAttribute("data-off")) + spanLength(sp));
  if (i < 0) return null;
  pointIn(spans[i], sel.start - Number(spans[i].getAttribute("data-off")), range, "start");
  for (; i < spans.length; i++) {
    const d = Number(spans[i].getAttribute("data-off"));
    if (sel.end <= d + spanLength(spans[i])) {
      pointIn(spans[i], sel.end - d, range, "end");
      return range;
    }
  }
  return null;
}
