// A button that opens a menu (role "menu"), and the keys every menu of the app answers: opened by
// a key, the menu takes the focus on its first item (its last with the up arrow); the arrow keys
// move round its items, Home and End to the first and the last; Escape closes it and gives the
// focus back to its button, and so does choosing an item (unless the item moves the focus on, as
// a field that takes the row's place does); Shift+Tab leaves it for its button, Tab for what comes
// after it, a press outside closes it.

import { useEffect, useRef, type FocusEvent, type KeyboardEvent as ReactKeyboardEvent, type MouseEvent as ReactMouseEvent } from "react";
import { rovingStep, tabDirection, type RovingStep } from "./focus";

// The keys that move the focus inside a menu: to the next or previous item (round the ends), or
// to the first or last one.
const MENU_KEYS: Record<string, RovingStep> = { ArrowDown: "next", ArrowUp: "prev", Home: "first", End: "last" };

/** A menu's items that can be chosen, in order. */
export const menuItems = (menu: HTMLElement | null) =>
  [...(menu?.querySelectorAll<HTMLElement>("[role^=menuitem]") ?? [])].filter((el) => !(el as HTMLButtonElement).disabled);

export interface MenuButton {
  /** The element holding the button and its menu: the focus leaving it closes the menu. */
  area: { ref: React.RefObject<HTMLDivElement | null>; onBlur: (e: FocusEvent<HTMLElement>) => void };
  button: {
    ref: React.RefObject<HTMLButtonElement | null>;
    "aria-haspopup": "menu";
    "aria-expanded": boolean;
    onClick: () => void;
    onKeyDown: (e: ReactKeyboardEvent<HTMLElement>) => void;
    onKeyUp: (e: ReactKeyboardEvent<HTMLElement>) => void;
  };
  menu: {
    ref: React.RefObject<HTMLDivElement | null>;
    role: "menu";
    onKeyDown: (e: ReactKeyboardEvent<HTMLElement>) => void;
    onClick: (e: ReactMouseEvent<HTMLElement>) => void;
  };
  close: () => void;
}

/** The state of one menu button: `open` and `setOpen` are the caller's (one menu of a list open at a time). */
export function useMenuButton(open: boolean, setOpen: (open: boolean) => void): MenuButton {
  const area = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const set = useRef(setOpen);
  set.current = setOpen;
  // Which item takes the focus once the menu is shown: opened by a key, the first one (the last
  // with the up arrow); opened by a pointer, none.
  const entry = useRef<"first" | "last" | null>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (area.current && !area.current.contains(e.target as Node)) set.current(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      // Back to the button, as a menu closed by Escape leaves the focus where it was opened.
      if (area.current?.contains(document.activeElement)) button.current?.focus();
      set.current(false);
    };
    document.addEventListener("pointerdown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);
  useEffect(() => {
    if (!open || !entry.current) return;
    const items = menuItems(menu.current);
    (entry.current === "last" ? items[items.length - 1] : items[0])?.focus();
    entry.current = null;
  }, [open]);

  const close = () => set.current(false);
  const openBy = (where: "first" | "last") => {
    entry.current = where;
    set.current(true);
  };
  return {
    area: {
      ref: area,
      // Tab or Shift+Tab out of the area closes the menu.
      onBlur: (e) => {
        if (open && e.relatedTarget && !e.currentTarget.contains(e.relatedTarget as Node)) close();
      },
    },
    button: {
      ref: button,
      "aria-haspopup": "menu",
      "aria-expanded": open,
      onClick: () => set.current(!open),
      onKeyDown: (e) => {
        // By keyboard the menu opens into its first item (the last with the up arrow).
        const where = e.key === "ArrowUp" ? "last" : e.key === "ArrowDown" || e.key === "Enter" || e.key === " " ? "first" : null;
        if (!where) return;
        e.preventDefault();
        if (!open) openBy(where);
        else if (e.key === "Enter" || e.key === " ") close();
        else rovingStep(menuItems(menu.current), where);
      },
      // Space presses a button when it is let go: that press is the one handled above.
      onKeyUp: (e) => void (e.key === " " && e.preventDefault()),
    },
    menu: {
      ref: menu,
      role: "menu",
      onKeyDown: (e) => {
        const to = MENU_KEYS[e.key];
        if (tabDirection(e) === "back") {
          // Shift+Tab leaves the menu for its button, closing it (Tab leaves it for the page
          // after it, and the focus leaving closes it).
          e.preventDefault();
          button.current?.focus();
          close();
        } else if (to) {
          e.preventDefault();
          rovingStep(menuItems(menu.current), to);
        } else if (e.key === " " && (e.target as HTMLElement).tagName === "A") {
          // Space chooses a link item as it chooses a button item.
          e.preventDefault();
          (e.target as HTMLElement).click();
        }
      },
      // An item chosen (its own action has run): the menu goes, and the focus with it back to the
      // button, before what the item opens reads where the focus was (a dialog gives it back there).
      onClick: (e) => {
        if (!(e.target as HTMLElement).closest("[role^=menuitem]")) return;
        if (menu.current?.contains(document.activeElement)) button.current?.focus({ preventScroll: true });
        close();
      },
    },
    close,
  };
}
