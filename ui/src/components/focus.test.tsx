import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { Dialog, ReportDialog } from "./dialogs";
import { focusLost, rovingStep, tabDirection, type RovingStep } from "./focus";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("the Tab key", () => {
  it.each([
    // what the engine reports, which way the focus goes
    [{ key: "Tab", code: "Tab", keyCode: 9, shiftKey: false }, "forward"],
    [{ key: "Tab", code: "Tab", keyCode: 9, shiftKey: true }, "back"],
    // WebKitGTK's Shift+Tab
    [{ key: "Unidentified", code: "Tab", keyCode: 9, shiftKey: true }, "back"],
    [{ key: "Unidentified", code: "", keyCode: 9, shiftKey: true }, "back"],
    [{ key: "Tab", code: "", keyCode: 0, shiftKey: false }, "forward"],
    [{ key: "Unidentified", code: "KeyA", keyCode: 0, shiftKey: true }, null],
    [{ key: "Enter", code: "Enter", keyCode: 13, shiftKey: false }, null],
    [{ key: "t", code: "KeyT", keyCode: 84, shiftKey: false }, null],
  ] as const)("%j moves the focus %s", (e, way) => expect(tabDirection(e)).toBe(way));
});

describe("a roving focus", () => {
  it.each([
    // focused item (none: -1), the step, the item that has the focus after it
    [0, "next", 1],
    [2, "next", 0],
    [0, "prev", 2],
    [1, "prev", 0],
    [-1, "next", 0],
    [-1, "prev", 2],
    [1, "first", 0],
    [1, "last", 2],
  ] as const)("from item %i, %s goes to item %i", (from: number, to: RovingStep, lands: number) => {
    const group = document.body.appendChild(document.createElement("div"));
    const items = ["Yellow", "Note", "Report"].map((name) => group.appendChild(Object.assign(document.createElement("button"), { textContent: name })));
    try {
      if (from >= 0) items[from].focus();
      rovingStep(items, to);
      expect(document.activeElement).toBe(items[lands]);
    } finally {
      group.remove();
    }
  });

  it("does nothing with no items", () => expect(() => rovingStep([], "next")).not.toThrow());
});

describe("a lost focus", () => {
  it("is one on the page itself, on a control taken out, or on one disabled under it", () => {
    const button = document.createElement("button");
    document.body.append(button);
    expect(focusLost()).toBe(true);
    button.focus();
    expect(focusLost()).toBe(false);
    button.disabled = true;
    expect(focusLost()).toBe(true);
    button.disabled = false;
    button.focus();
    button.remove();
    expect(focusLost()).toBe(true);
  });
});

/** A key press as WebKitGTK sends it for Shift+Tab, or a plain Tab. */
const press = (shift: boolean, webkit = false) =>
  fireEvent.keyDown(document.activeElement ?? document.body, {
    key: webkit ? "Unidentified" : "Tab",
    code: "Tab",
    keyCode: 9,
    shiftKey: shift,
  });

describe("a modal dialog keeps the focus", () => {
  // The page lays nothing out here: every control counts as shown.
  beforeEach(() => vi.spyOn(Element.prototype, "getClientRects").mockReturnValue([new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList));

  it.each([
    ["Chromium's", false],
    ["WebKitGTK's", true],
  ])("both ways with %s Shift+Tab", (_, webkit) => {
    render(
      <>
        <button>Behind</button>
        <Dialog title="Rename" onClose={() => {}} actions={<button>Save</button>}>
          <input aria-label="Name" />
        </Dialog>
      </>,
    );
    const name = screen.getByLabelText("Name");
    const save = screen.getByRole("button", { name: "Save" });
    expect(document.activeElement).toBe(name);
    // Back from the first control goes round to the last; forward from the last to the first.
    press(true, webkit);
    expect(document.activeElement).toBe(save);
    press(false, webkit);
    expect(document.activeElement).toBe(name);
    // A focus that got behind the dialog comes back in, the way the key goes.
    screen.getByRole("button", { name: "Behind" }).focus();
    press(true, webkit);
    expect(document.activeElement).toBe(save);
  });

  it("and gives it back, or where the next step is when the opener can take it no more", async () => {
    function Screen() {
      const [open, setOpen] = useState(false);
      const [reported, setReported] = useState(false);
      return (
        <>
          <div tabIndex={-1} aria-label="The question" role="group" id="question" />
          <button disabled={reported} onClick={() => setOpen(true)}>
            {reported ? "Reported" : "Report"}
          </button>
          {open && (
            <ReportDialog
              onSubmit={() => {
                setReported(true);
                setOpen(false);
              }}
              onClose={() => setOpen(false)}
              returnFocus={() => document.getElementById("question")}
            />
          )}
        </>
      );
    }
    render(<Screen />);
    const report = screen.getByRole("button", { name: "Report" });
    report.focus();
    fireEvent.click(report);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(document.activeElement).toBe(report);
    fireEvent.click(report);
    fireEvent.click(screen.getByRole("radio", { name: /Typo or formatting error/ }));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Submit report" }));
    });
    expect(screen.getByRole("button", { name: "Reported" })).toBeDisabled();
    expect(document.activeElement).toBe(screen.getByRole("group", { name: "The question" }));
  });
});
