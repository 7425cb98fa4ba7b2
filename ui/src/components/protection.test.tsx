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
    // Late answers of older calls confirm nothing, even one that asked for the same setting;
    // the latest one does.
    await act(async () => pending[1].resolve());
    await act(async () => pending[0].resolve());
    expect(screen.getByText("skeleton")).toBeInTheDocument();
    act(() => pending[2].resolve());
    await screen.findByText("secret text");
  });

  function mount(start: string) {
    const router = createMemoryRouter(
      [{ element: <RootElement />, children: [{ path: "*", element: <ProtectedContent fallback={<p>skeleton</p>}>secret text</ProtectedContent> }] }],
      { initialEntries: [start] },
    );
    render(<RouterProvider router={router} />);
    return router;
  }

  it("protects the window on the handout screens and nowhere else", async () => {
    const asked: boolean[] = [];
    installFakeBridge({ capture_protect: (args) => void asked.push((args as { on: boolean }).on) });
    const router = mount("/study");
    const paths: [string, boolean][] = [["/handouts", true], ["/study", false], ["/handouts/book/s1", true], ["/handoutsx", false], ["/handouts/h1", true]];
    for (const [path] of paths) await act(() => router.navigate(path));
    await waitFor(() => expect(asked).toEqual([false, ...paths.map(([, on]) => on)]));
    await screen.findByText("secret text");
  });

  it("keeps handout content hidden when the window could not be protected", async () => {
    installFakeBridge({ capture_protect: () => Promise.reject("refused") });
    const router = mount("/study");
    await act(() => router.navigate("/handouts/h1"));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(screen.getByText("skeleton")).toBeInTheDocument();
  });

  it("shows handout content at once outside the shell", async () => {
    const router = mount("/study");
    await act(() => router.navigate("/handouts/h1"));
    expect(screen.getByText("secret text")).toBeInTheDocument();
  });
});
