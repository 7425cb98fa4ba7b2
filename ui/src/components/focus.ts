// Keyboard focus: the Tab key read the same way in every web engine the app runs in, and where the
// focus goes when the control that had it is taken away under it.

import { useEffect, useRef, type DependencyList, type RefObject } from "react";

/**
 * Which way a key press moves the focus when it is Tab: "back" with Shift, else "forward"; null for
 * any other key. WebKitGTK reports Shift+Tab as the key "Unidentified" with the code "Tab" (key
 * code 9), so the code and the key code count as much as the key.
 */
export function tabDirection(e: Pick<KeyboardEvent, "key" | "code" | "keyCode" | "shiftKey">): "forward" | "back" | null {
  if (e.key !== "Tab" && e.code !== "Tab" && e.keyCode !== 9) return null;
  return e.shiftKey ? "back" : "forward";
}

/** What the Tab key visits. */
const TAB_STOPS = "a[href], button:not([disabled]), input:not([disabled]):not([type='hidden']), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex='-1'])";

/** The elements inside `root` that Tab visits, in document order. */
export function tabStops(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TAB_STOPS)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && !el.closest("[inert]") && el.getClientRects().length > 0,
  );
}

/** The first stop after `from` (outside it), or the last one before it. */
export function tabStopBeside(from: HTMLElement, back: boolean): HTMLElement | null {
  const all = tabStops(from.ownerDocument);
  if (back) return all.reverse().find((el) => from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING && !el.contains(from)) ?? null;
  return all.find((el) => from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING && !from.contains(el)) ?? null;
}

/** Where a roving focus moves among a group's items (a menu's items, a toolbar's buttons). */
export type RovingStep = "next" | "prev" | "first" | "last";

/**
 * Moves the focus among `items` as one stop of the Tab order: next and previous go round the ends
 * (with none of them focused, next goes to the first and previous to the last), first and last to
 * the ends. Nothing happens when there are no items.
 */
export function rovingStep(items: readonly HTMLElement[], to: RovingStep, options?: FocusOptions) {
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  const index =
    to === "first" ? 0
    : to === "last" ? items.length - 1
    : at < 0 ? (to === "next" ? 0 : items.length - 1)
    : (at + (to === "next" ? 1 : -1) + items.length) % items.length;
  items[index].focus(options);
}

/**
 * Whether no control holds the keyboard focus: it is on the page itself, or on an element that was
 * taken out of the page or disabled under it (the browser then starts a Tab from the top).
 */
export function focusLost(doc: Document = document): boolean {
  const el = doc.activeElement as HTMLElement | null;
  if (!el || el === doc.body || el === doc.documentElement || !el.isConnected) return true;
  return (el as HTMLButtonElement).disabled === true;
}

/** Moves the focus to `el` when the focus has been lost (see `focusLost`); answers whether it did. */
export function landFocus(el: HTMLElement | null | undefined, options?: FocusOptions): boolean {
  if (!el || !focusLost(el.ownerDocument)) return false;
  el.focus(options);
  return !focusLost(el.ownerDocument);
}

/**
 * Moves the focus, when it has been lost, to `el`, a place that is no control (a block of text,
 * where the learner was): the element takes the focus for as long as it keeps it, and Tab goes on
 * from there. The view moves only when the place is out of it. Answers whether it did.
 */
export function landFocusOnPlace(el: HTMLElement | null | undefined): boolean {
  if (!el || !focusLost(el.ownerDocument)) return false;
  if (!el.hasAttribute("tabindex")) {
    el.tabIndex = -1;
    el.addEventListener("blur", () => el.removeAttribute("tabindex"), { once: true });
  }
  const r = el.getBoundingClientRect();
  const view = el.ownerDocument.defaultView;
  el.focus({ preventScroll: !!view && r.bottom > 0 && r.top < view.innerHeight });
  return !focusLost(el.ownerDocument);
}

/**
 * For a card whose "Edit" button is replaced by an editor: while `editing`, the focus goes into the
 * editor (`intoEditor`); once the editor closes (saved, cleared or cancelled) it goes back to the
 * button, whose ref this answers (`button`, when the caller has the button's ref already).
 */
export function useEditorFocus(editing: boolean, intoEditor: () => void, button?: RefObject<HTMLButtonElement | null>): RefObject<HTMLButtonElement | null> {
  const own = useRef<HTMLButtonElement>(null);
  const editButton = button ?? own;
  const wasEditing = useRef(false);
  useEffect(() => {
    if (editing) intoEditor();
    else if (wasEditing.current) landFocus(editButton.current);
    wasEditing.current = editing;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the editor opening or closing moves the focus
  }, [editing]);
  return editButton;
}

/**
 * After a render that took the focused control away (a page that replaced another, an editor that
 * closed), puts the focus on `target()`: where the learner's next step is. Runs when `deps` change;
 * a focus the learner already placed somewhere is left alone.
 */
export function useLandingFocus(target: () => HTMLElement | null | undefined, deps: DependencyList) {
  useEffect(() => {
    landFocus(target());
    // The target is read when the deps change, like an effect's body.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

/**
 * For a control that is disabled while the work it started runs: the browser takes the focus off
 * a control as it becomes disabled, so once the work is done the focus comes back to it (unless
 * the learner has put it somewhere meanwhile). Answers the control's ref and `pressed`, to call
 * when the control starts its work.
 */
export function useFocusKept<T extends HTMLElement>(busy: boolean): { ref: RefObject<T | null>; pressed: () => void } {
  const ref = useRef<T>(null);
  const state = useRef<"idle" | "pressed" | "working">("idle");
  useEffect(() => {
    if (busy) {
      if (state.current === "pressed") state.current = "working";
      return;
    }
    if (state.current === "working") landFocus(ref.current);
    state.current = "idle";
  }, [busy]);
  return {
    ref,
    pressed: () => {
      state.current = "pressed";
    },
  };
}

/**
 * While `active`, everything in the page but `layer` is out of reach (inert): a full-window layer
 * covers it for the eye, and Tab, a screen reader or a click must not reach what lies under it
 * either. Dialogs opened over the layer (placed at the end of the app) and live regions (toasts)
 * are left as they are.
 */
export function useInertOutside(layer: RefObject<HTMLElement | null>, active: boolean) {
  useEffect(() => {
    const el = layer.current;
    if (!active || !el) return;
    const made: HTMLElement[] = [];
    for (let node: HTMLElement = el; node.parentElement && node !== node.ownerDocument.body; node = node.parentElement) {
      for (const sibling of node.parentElement.children) {
        if (sibling === node || !(sibling instanceof HTMLElement) || sibling.inert) continue;
        if (sibling.matches(".dialog-wrap, [aria-live], [role=status], [role=alert], script")) continue;
        sibling.inert = true;
        made.push(sibling);
      }
    }
    return () => {
      for (const sibling of made) sibling.inert = false;
    };
  }, [layer, active]);
}
