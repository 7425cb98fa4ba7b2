import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import { createMemoryRouter, RouterProvider } from "react-router";
import { ToastProvider } from "../../components/toast";
import { queryClient } from "../../frame/query";
import { navigation } from "../../frame/route";
import { installFakeBridge } from "../../frame/test-bridge";
import { AccountSection } from "./AccountSection";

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
  const router = createMemoryRouter([{ path: "*", element: <AccountSection settings={{}} /> }], { initialEntries: ["/settings"] });
  render(
    <QueryClientProvider client={queryClient}>
      <ToastProvider>
        <RouterProvider router={router} />
      </ToastProvider>
    </QueryClientProvider>,
  );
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
