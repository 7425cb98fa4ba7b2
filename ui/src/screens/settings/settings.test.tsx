import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { queryClient } from "../../frame/query";
import { navigation } from "../../frame/route";
import { installFakeBridge } from "../../frame/test-bridge";
import { renderRoutes } from "../../components/test-render";
import { AccountSection, emailLine } from "./AccountSection";
import { AppearanceSection } from "./AppearanceSection";
import { DataSection } from "./DataSection";

afterEach(() => {
  cleanup();
  queryClient.clear();
  delete window.__VEXA_SHELL__;
  vi.restoreAllMocks();
});

const USER = { id: "0f8fad5b-d9cb-469f-a165-70867728950e", email: "ana@example.com", name: "Ana", provider: "google" };

/** Deletes the account through the typed confirmation; the route answers `reply`. */
async function deleteWith(reply: { status: number; body: unknown }) {
  const load = vi.spyOn(navigation, "load").mockImplementation(() => {});
  installFakeBridge({
    account_status: () => ({ user: USER, access: { state: "paired" } }),
    app_call: (args) => ((args as { path: string }).path === "/api/vexa/delete-account" ? reply : { status: 404, body: { error: "not_found" } }),
  });
  renderRoutes([{ path: "*", element: <AccountSection settings={{}} /> }], "/settings");
  fireEvent.click(screen.getByRole("button", { name: "Delete account" }));
  const dialog = screen.getByRole("alertdialog", { name: "Delete your account?" });
  fireEvent.change(dialog.querySelector("input")!, { target: { value: "confirm" } });
  fireEvent.click(screen.getAllByRole("button", { name: "Delete account" }).find((b) => dialog.contains(b))!);
  return load;
}

describe("deleting the account", () => {
  it("starts afresh at once when nothing stays on this computer", async () => {
    const load = await deleteWith({ status: 200, body: { ok: true } });
    await waitFor(() => expect(load).toHaveBeenCalledWith("/"));
    expect(screen.queryByRole("dialog", { name: "Account deleted" })).toBeNull();
  });

  it("says what became of files left on this computer before starting afresh", async () => {
    const cases: [string, string][] = [
      ["next_start", "Your account is deleted. A few of its files couldn't be removed from this computer yet; they'll be removed the next time VEXA starts."],
      ["left", "Your account is deleted, but a few of its files couldn't be removed from this computer."],
    ];
    for (const [localFiles, words] of cases) {
      const load = await deleteWith({ status: 200, body: { ok: true, localFiles } });
      const told = await screen.findByRole("dialog", { name: "Account deleted" });
      expect(told).toHaveTextContent(words);
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect(load).not.toHaveBeenCalled();
      fireEvent.click(screen.getByRole("button", { name: "OK" }));
      expect(load).toHaveBeenCalledWith("/");
      cleanup();
      vi.restoreAllMocks();
    }
  });

  it("asks for a fresh sign-in when the backend wants one", async () => {
    const load = await deleteWith({ status: 403, body: { error: "reauth_required" } });
    expect(await screen.findByRole("dialog", { name: "Sign in again" })).toBeInTheDocument();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(load).not.toHaveBeenCalled();
  });

  it("says why when the deletion did not happen, and stays", async () => {
    const cases: [{ status: number; body: unknown }, string][] = [
      [{ status: 500, body: { error: "failed" } }, "Couldn't delete your account. Please try again."],
      [{ status: 503, body: { error: "offline" } }, "You're offline. Check your connection and try again."],
    ];
    for (const [reply, words] of cases) {
      const load = await deleteWith(reply);
      expect(await screen.findByText(words)).toBeInTheDocument();
      expect(screen.queryByRole("dialog", { name: "Account deleted" })).toBeNull();
      expect(load).not.toHaveBeenCalled();
      cleanup();
      vi.restoreAllMocks();
    }
  });
});

/** Shows one section over a shell whose `app_call` answers `reply` and keeps every body sent. */
function section(element: React.ReactElement, reply: { status: number; body: unknown } = { status: 200, body: { ok: true } }) {
  const sent: unknown[] = [];
  installFakeBridge({
    account_status: () => ({ user: USER, access: { state: "paired" } }),
    app_call: (args) => {
      const { path, body } = args as { path: string; body: unknown };
      if (path !== "/api/vexa/settings") return { status: 404, body: { error: "not_found" } };
      sent.push(body);
      return reply;
    },
  });
  renderRoutes([{ path: "*", element }], "/settings");
  return sent;
}

describe("the settings saved", () => {
  it.each([
    ["ana@example.com", "ana@example.com"],
    ["x1@privaterelay.appleid.com", "Email hidden by Apple"],
    ["X1@PrivateRelay.AppleID.com", "Email hidden by Apple"],
    ["x1@eu.privaterelay.appleid.com", "Email hidden by Apple"],
    ["x1@notprivaterelay.appleid.com", "x1@notprivaterelay.appleid.com"],
    [null, "Email hidden by Apple"],
  ])("the e-mail %j reads %j", (email, shown) => {
    expect(emailLine(email)).toBe(`${shown} · Your photo stays on your phone.`);
  });

  it("saves the display name trimmed, an empty one as none, and only when it changed", async () => {
    const sent = section(<AccountSection settings={{ displayNameOverride: "Ana B" }} />);
    const field = screen.getByRole("textbox", { name: "Display name" });
    const save = screen.getByRole("button", { name: "Save" });
    fireEvent.change(field, { target: { value: "  Ana B " } });
    expect(save).toBeDisabled();
    fireEvent.change(field, { target: { value: "  Bea  " } });
    fireEvent.click(save);
    await waitFor(() => expect(sent).toEqual([{ fields: { displayNameOverride: "Bea" } }]));
    expect(await screen.findByText("Name saved.")).toBeInTheDocument();
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.click(save);
    await waitFor(() => expect(sent).toHaveLength(2));
    expect(sent[1]).toEqual({ fields: { displayNameOverride: null } });
  });

  it("saves the text size once, rounded to 0.05, 500 ms after the slider stops", async () => {
    vi.useFakeTimers();
    try {
      const sent = section(<AppearanceSection settings={{ textScale: 1 }} />);
      const slider = screen.getByRole("slider", { name: "Text size" });
      fireEvent.change(slider, { target: { value: "1.12" } });
      await vi.advanceTimersByTimeAsync(300);
      fireEvent.change(slider, { target: { value: "1.33" } });
      await vi.advanceTimersByTimeAsync(499);
      expect(sent).toEqual([]);
      expect(slider).toHaveAttribute("aria-valuetext", "1.35x");
      await vi.advanceTimersByTimeAsync(1);
      expect(sent).toEqual([{ fields: { textScale: 1.35 } }]);
      await vi.advanceTimersByTimeAsync(1000);
      expect(sent).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [{ status: 200, body: { ok: true } }, "Progress reset.", null],
    [{ status: 403, body: { error: "reauth_required" } }, null, "Sign in again"],
  ])("resets progress: %j", async (reply, toast, dialog) => {
    const sent = section(<DataSection />, reply);
    fireEvent.click(screen.getByRole("button", { name: "Reset progress" }));
    fireEvent.click(screen.getByRole("button", { name: "Reset" }));
    await waitFor(() => expect(sent).toEqual([{ reset_progress: true }]));
    if (toast) expect(await screen.findByText(toast)).toBeInTheDocument();
    if (dialog) expect(await screen.findByRole("dialog", { name: dialog })).toBeInTheDocument();
    else expect(screen.queryByRole("dialog", { name: "Sign in again" })).toBeNull();
  });
});
