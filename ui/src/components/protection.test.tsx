import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { installFakeBridge } from "../frame/test-bridge";
import { ProtectedContent, RootElement } from "./protection";

afterEach(() => {
  cleanup();
  delete window.__VEXA_SHELL__;
});

describe("RootElement", () => {
  it("shows protected content only once the window confirmed protection, latest call only", async () => {
    const pending: { on: boolean; resolve: () => void }[] = [];
    installFakeBridge({
      capture_protect: (args) =>
        new Promise<null>((resolve) => pending.push({ on: (args as { on: boolean }).on, resolve: () => resolve(null) })),
    });
    const router = createMemoryRouter(
      [
        {
          element: <RootElement />,
          children: [
            { path: "/handouts/:id", element: <ProtectedContent fallback={<p>skeleton</p>}>secret text</ProtectedContent> },
            { path: "/study", element: <p>study</p> },
          ],
        },
      ],
      { initialEntries: ["/handouts/h1"] },
    );
    render(<RouterProvider router={router} />);
    // The window starts protected: a handout at start shows at once.
    expect(screen.getByText("secret text")).toBeInTheDocument();
    await waitFor(() => expect(pending.map((p) => p.on)).toEqual([true]));

    await act(() => router.navigate("/study"));
    await act(() => router.navigate("/handouts/h1"));
    expect(screen.getByText("skeleton")).toBeInTheDocument();
    await waitFor(() => expect(pending.map((p) => p.on)).toEqual([true, false, true]));
    // A late answer of the older "off" call confirms nothing; the latest one does.
    await act(async () => pending[1].resolve());
    expect(screen.getByText("skeleton")).toBeInTheDocument();
    act(() => pending[2].resolve());
    await screen.findByText("secret text");
  });
});
