import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { AnnouncementsEntry } from "./Announcements";
import { isUnseen, selectAnnouncements } from "./logic";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const ITEMS = selectAnnouncements(
  [
    { id: "u", title: "Urgent", severity: "critical", updated_at: "2026-01-03" },
    { id: "w", title: "Important", severity: "warning", updated_at: "2026-01-02" },
    { id: "i", title: "Notice", severity: "info", updated_at: "2026-01-01" },
  ],
  Date.parse("2026-06-01T00:00:00Z"),
  "0.1.0",
);

function entry(userId: string) {
  const router = createMemoryRouter([{ path: "/", element: <AnnouncementsEntry items={ITEMS} storageBase="https://store.example" userId={userId} /> }]);
  return render(<RouterProvider router={router} />);
}

const unseen = (userId: string) => ITEMS.filter((i) => isUnseen(userId, i)).map((i) => i.id);

describe("announcements shown by themselves", () => {
  it("count as seen once the learner could read them, and open again when taken away unread", () => {
    // The screen goes away under the dialog (home sends a new user on to the setup): nothing is
    // seen, and the next screen with the entry opens every one of them again.
    const first = entry("u1");
    expect(screen.getByRole("dialog", { name: "Urgent" })).toBeInTheDocument();
    first.unmount();
    expect(unseen("u1")).toEqual(["u", "w", "i"]);

    entry("u1");
    expect(screen.getByRole("dialog", { name: "Urgent" })).toBeInTheDocument();
    expect(screen.getByRole("group", { name: "1 of 3" })).toBeInTheDocument();
    // Paged on from, the first is seen; closed over the second, so is that one; the third was
    // never shown.
    fireEvent.click(screen.getByRole("button", { name: "Next" }));
    expect(screen.getByRole("dialog", { name: "Important" })).toBeInTheDocument();
    expect(unseen("u1")).toEqual(["w", "i"]);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(unseen("u1")).toEqual(["i"]);
    expect(screen.getByRole("button", { name: /^Announcements ?\(unread\)$/ })).toBeInTheDocument();
    cleanup();

    // Closed by the learner, they open by themselves at most once in this page's life.
    entry("u1");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: /^Announcements ?\(unread\)$/ })).toBeInTheDocument();
  });
});
