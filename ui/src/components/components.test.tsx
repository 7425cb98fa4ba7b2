import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { ConfirmDialog, HANDOUT_REPORT_REASONS, ReportDialog } from "./dialogs";
import { ToastProvider, useToast } from "./toast";
import { introSeen, IntroSlides } from "./shell";
import { LoadError } from "./LoadError";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  localStorage.clear();
});

describe("dialogs", () => {
  it("a dialog lies over the whole app as the last child of the themed element", async () => {
    const { Dialog } = await import("./dialogs");
    const { container } = render(
      <div className="app theme-light">
        <p>screen</p>
        <Dialog title="Rename" onClose={() => {}} actions={<button>Save</button>}>
          <input aria-label="Name" />
        </Dialog>
      </div>,
    );
    const app = container.querySelector(".app")!;
    expect(app.lastElementChild).toHaveClass("dialog-wrap");
    expect(screen.getByRole("dialog", { name: "Rename" })).toBeInTheDocument();
    expect(document.activeElement).toBe(screen.getByLabelText("Name"));
  });

  it("ConfirmDialog needs the typed word, trimmed and exact", () => {
    const onConfirm = vi.fn();
    render(<ConfirmDialog title="Delete deck" confirmLabel="Delete" danger typedWord="DELETE" onConfirm={onConfirm} onClose={() => {}} />);
    const input = screen.getByPlaceholderText("DELETE");
    const confirm = screen.getByRole("button", { name: "Delete" });
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "delete" } });
    expect(confirm).toBeDisabled();
    fireEvent.change(input, { target: { value: "  DELETE " } });
    expect(confirm).toBeEnabled();
    fireEvent.click(confirm);
    expect(onConfirm).toHaveBeenCalledOnce();
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
  });

  it("ConfirmDialog starts on Cancel, closes on Escape unless busy, and restores focus", () => {
    const before = document.createElement("button");
    document.body.appendChild(before);
    before.focus();
    const onClose = vi.fn();
    const { rerender, unmount } = render(<ConfirmDialog title="Leave?" confirmLabel="Leave" busy onConfirm={() => {}} onClose={onClose} />);
    fireEvent.keyDown(document, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    expect(screen.getByRole("button", { name: /Leave/ })).toBeDisabled();
    rerender(<ConfirmDialog title="Leave?" confirmLabel="Leave" onConfirm={() => {}} onClose={onClose} />);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledOnce();
    unmount();
    expect(document.activeElement).toBe(before);
    before.remove();
  });

  it("ReportDialog submits only with a reason, with trimmed details", () => {
    const onSubmit = vi.fn();
    render(<ReportDialog onSubmit={onSubmit} onClose={() => {}} quote={"See \uFFFC here"} />);
    expect(screen.getByText("See … here")).toBeInTheDocument();
    const submit = screen.getByRole("button", { name: "Submit report" });
    expect(submit).toBeDisabled();
    fireEvent.change(screen.getByPlaceholderText("Add details (optional)"), { target: { value: "   " } });
    fireEvent.click(screen.getByLabelText(/Image problem/));
    fireEvent.click(submit);
    expect(onSubmit).toHaveBeenCalledWith("image_problem", "");
    expect(screen.getAllByRole("radio")).toHaveLength(7);
  });

  it("ReportDialog for handouts lists the handout reasons in order and holds while sending", () => {
    const onSubmit = vi.fn();
    const onClose = vi.fn();
    const props = { onSubmit, onClose, title: "Report a problem on this page", reasons: HANDOUT_REPORT_REASONS };
    const { rerender } = render(<ReportDialog {...props} />);
    const dialog = screen.getByRole("dialog", { name: "Report a problem on this page" });
    expect(dialog).toHaveTextContent("Tell us what's wrong — our team reviews every report.");
    const reasons = within(screen.getByRole("radiogroup", { name: "Reason" })).getAllByRole("radio");
    expect(reasons.map((r) => [(r as HTMLInputElement).value, r.closest("label")!.textContent])).toEqual([
      ["typo_or_wording", "Typo or wordingSpelling, grammar, or a word that is wrong."],
      ["factual_error", "Wrong or outdated factA rule, rate, figure, or law is incorrect."],
      ["math_or_formula", "Math or formula errorA formula, solution, or answer is wrong."],
      ["figure_problem", "Figure or image problemA figure is missing, wrong, or unreadable."],
      ["formatting_layout", "Formatting or layoutBroken text, tables, or spacing on the page."],
      ["confusing", "Confusing or unclearThe explanation is hard to follow."],
      ["other", "Something elseA problem not covered above."],
    ]);
    const details = screen.getByRole("textbox", { name: "Details" });
    expect(details).toHaveAttribute("maxlength", "1000");
    fireEvent.click(reasons[2]);
    rerender(<ReportDialog {...props} busy />);
    const sending = screen.getByRole("button", { name: "Sending…" });
    expect(sending).toBeDisabled();
    expect(screen.queryByRole("button", { name: "Submit report" })).toBeNull();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDisabled();
    fireEvent.click(sending);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onSubmit).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    rerender(<ReportDialog {...props} />);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledOnce();
    fireEvent.click(screen.getByRole("button", { name: "Submit report" }));
    expect(onSubmit).toHaveBeenCalledWith("math_or_formula", "");
  });
});

function ToastButtons() {
  const show = useToast();
  return (
    <>
      <button onClick={() => show("first")}>one</button>
      <button onClick={() => show("second", "bad")}>two</button>
      <button onClick={() => show.failed("offline")}>failed</button>
      <button onClick={() => show.failed("signed_out")}>silent</button>
      <button onClick={() => show.failed("busy", "Own words.")}>own</button>
    </>
  );
}

describe("toasts", () => {
  it("the second toast replaces the first and stays its full time", () => {
    vi.useFakeTimers();
    render(<ToastProvider><ToastButtons /></ToastProvider>);
    fireEvent.click(screen.getByText("one"));
    act(() => void vi.advanceTimersByTime(2000));
    fireEvent.click(screen.getByText("two"));
    expect(screen.queryByText("first")).toBeNull();
    act(() => void vi.advanceTimersByTime(3000));
    expect(screen.getByText("second")).toHaveClass("toast", "rise", "bad");
    act(() => void vi.advanceTimersByTime(200));
    expect(screen.queryByText("second")).toBeNull();
  });

  it("a failed call shows its code's text or the given one, and nothing for a silent code", () => {
    render(<ToastProvider><ToastButtons /></ToastProvider>);
    fireEvent.click(screen.getByText("failed"));
    expect(screen.getByText("You're offline. Check your connection and try again.")).toHaveClass("bad");
    fireEvent.click(screen.getByText("own"));
    expect(screen.getByText("Own words.")).toHaveClass("bad");
    fireEvent.click(screen.getByText("silent"));
    expect(screen.getByText("Own words.")).toBeInTheDocument();
  });
});

describe("intro and error card", () => {
  it("skipping stores the intro as seen; a throwing storage still leaves it", () => {
    const onDone = vi.fn();
    expect(introSeen()).toBe(false);
    render(<IntroSlides onDone={onDone} />);
    fireEvent.click(screen.getByRole("button", { name: "Next slide" }));
    fireEvent.click(screen.getByRole("tab", { name: "Slide 3 of 3" }));
    expect(screen.getByRole("tab", { name: "Slide 3 of 3" })).toHaveAttribute("aria-selected", "true");
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => { throw new Error("full"); });
    fireEvent.click(screen.getByRole("button", { name: "Continue to sign in" }));
    expect(onDone).toHaveBeenCalledOnce();
    vi.restoreAllMocks();
    localStorage.setItem("vexa.intro", "1");
    expect(introSeen()).toBe(true);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => { throw new Error("denied"); });
    localStorage.clear();
    expect(introSeen()).toBe(true);
  });

  it("LoadError retries", () => {
    const retry = vi.fn();
    render(<LoadError onRetry={retry} />);
    expect(screen.getByText("We couldn\u2019t open this on your computer just now.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(retry).toHaveBeenCalledOnce();
  });
});

describe("NoticeBanner", () => {
  it("a done banner pauses while hovered and leaves with the rest of its time", async () => {
    const { MemoryRouter, useLocation } = await import("react-router");
    const { NoticeBanner } = await import("./NoticeBanner");
    vi.useFakeTimers();
    let search = "";
    function Where() {
      search = useLocation().search;
      return null;
    }
    render(
      <MemoryRouter initialEntries={["/study?error=x&keep=1&ended=1"]}>
        <NoticeBanner tone="done" title="Saved" body="All set." />
        <Where />
      </MemoryRouter>,
    );
    const banner = screen.getByRole("status");
    expect(search).toBe("?keep=1");
    act(() => void vi.advanceTimersByTime(5000));
    fireEvent.mouseEnter(banner);
    act(() => void vi.advanceTimersByTime(10_000));
    expect(screen.getByText("Saved")).toBeInTheDocument();
    fireEvent.mouseLeave(banner);
    act(() => void vi.advanceTimersByTime(1900));
    expect(screen.getByText("Saved")).toBeInTheDocument();
    act(() => void vi.advanceTimersByTime(100));
    act(() => void vi.advanceTimersByTime(220));
    expect(screen.queryByText("Saved")).toBeNull();
  });

  it("a bad banner stays until dismissed with Escape", async () => {
    const { MemoryRouter } = await import("react-router");
    const { NoticeBanner } = await import("./NoticeBanner");
    vi.useFakeTimers();
    render(
      <MemoryRouter>
        <NoticeBanner tone="bad" title="Couldn't sync" />
      </MemoryRouter>,
    );
    const banner = screen.getByRole("alert");
    act(() => void vi.advanceTimersByTime(60_000));
    fireEvent.keyDown(banner, { key: "Escape" });
    act(() => void vi.advanceTimersByTime(220));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
