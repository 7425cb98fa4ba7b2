import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { AccountGate } from "./AccountGate";
import { safeNextPath } from "./SignInReturn";

afterEach(() => {
  cleanup();
  queryClient.clear();
  localStorage.clear();
  delete window.__VEXA_SHELL__;
  vi.restoreAllMocks();
});

function gate(access: Record<string, unknown>, hasUser = false) {
  localStorage.setItem("vexa.intro", "1");
  const router = createMemoryRouter([{ path: "*", element: <AccountGate access={access as never} hasUser={hasUser} /> }]);
  return render(<RouterProvider router={router} />);
}

describe("AccountGate", () => {
  it("has a page with a way forward for every state", () => {
    const cases: [Record<string, unknown>, RegExp, string[]][] = [
      [{ state: "signed_out", reason: null }, /Begin your/, ["Continue with Apple", "Continue with Google"]],
      [{ state: "signing_in" }, /Finish signing in/, ["Cancel"]],
      [{ state: "paused" }, /Back/, ["Try again", "Sign out"]],
      [{ state: "phone_required" }, /Start on your/, ["I've signed in on my phone", "Sign out"]],
      [{ state: "update_required", min_version: "2.1.0" }, /Time for an/, ["Update now"]],
      [{ state: "error", code: "keychain_unavailable" }, /We couldn't open/, ["Try again"]],
      [{ state: "error", code: "install_revoked" }, /That didn't/, ["Try again", "Sign out"]],
      [{ state: "offline" }, /You're/, ["Try again"]],
      [{ state: "something_new" }, /Your account needs/, ["Try again", "Sign out"]],
    ];
    for (const [access, title, buttons] of cases) {
      gate(access);
      expect(screen.getByRole("heading", { level: 1 }).textContent).toMatch(title);
      for (const b of buttons) expect(screen.getByRole("button", { name: new RegExp(`^${b}`) })).toBeInTheDocument();
      cleanup();
    }
  });

  it("says which version an update needs, or the latest", () => {
    gate({ state: "update_required", min_version: "2.1.0" });
    expect(screen.getByText(/Update to version 2.1.0 or later/)).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Download from the website" })).toHaveAttribute("href", expect.stringMatching(/\/download$/));
    cleanup();
    gate({ state: "update_required", min_version: "" });
    expect(screen.getByText(/Update to version the latest or later/)).toBeInTheDocument();
  });

  it("shows the notice of the reason a sign-in screen is shown", () => {
    const cases: [string | null, string | null][] = [
      ["cancelled", "Sign-in cancelled"],
      ["oauth", "Sign-in didn't finish"],
      ["start", "Couldn't start sign-in"],
      ["session", "Your session ended"],
      ["signed_out", "Signed out"],
      [null, null],
      ["weird", null],
    ];
    for (const [reason, title] of cases) {
      gate({ state: "signed_out", reason });
      if (title) expect(screen.getByText(title)).toBeInTheDocument();
      else expect(screen.queryByRole("status")).toBeNull();
      expect(screen.getByRole("navigation", { name: "Legal" }).querySelectorAll("a[target=_blank][rel='noopener noreferrer']")).toHaveLength(3);
      cleanup();
    }
  });

  it("the retry button sends one retry and reads Checking… until it settles", async () => {
    let release: (v: unknown) => void = () => {};
    const shell = installFakeBridge({
      account_retry: () => new Promise((r) => (release = r)),
    });
    gate({ state: "paused" });
    const button = screen.getByRole("button", { name: "Try again" });
    fireEvent.click(button);
    fireEvent.click(button);
    await screen.findByRole("button", { name: "Checking…" });
    expect(shell.posted.filter((p) => p.includes("account_retry"))).toHaveLength(1);
    act(() => release({ user: null, access: { state: "paused" } }));
    await screen.findByRole("button", { name: "Try again" });
  });

  it("the keychain page retries the keychain, and the provider buttons start a sign-in", async () => {
    const shell = installFakeBridge({
      keychain_retry: () => ({ user: null, access: { state: "signed_out", reason: null } }),
      account_sign_in: (args) => ({ user: null, access: { state: "signing_in" }, args }),
    });
    gate({ state: "error", code: "keychain_unavailable" });
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(shell.posted).toContain('{"cmd":"keychain_retry","args":{}}'));
    cleanup();
    gate({ state: "signed_out", reason: null });
    fireEvent.click(screen.getByRole("button", { name: /Continue with Apple/ }));
    await waitFor(() => expect(shell.posted).toContain('{"cmd":"account_sign_in","args":{"provider":"apple"}}'));
  });
});

describe("sign-in return", () => {
  it("returns only to paths of this application", () => {
    const cases: [string | null, string][] = [
      ["/study", "/study"],
      ["/review/history?page=2#top", "/review/history?page=2#top"],
      [null, "/"],
      ["", "/"],
      ["https://evil.example/", "/"],
      ["//evil.example/x", "/"],
      ["/\\evil.example", "/"],
      ["javascript:alert(1)", "/"],
      ["/sign-in?next=/study", "/"],
      ["/study\nx", "/"],
      ["study", "/"],
    ];
    for (const [next, want] of cases) expect(safeNextPath(next), String(next)).toBe(want);
  });
});
