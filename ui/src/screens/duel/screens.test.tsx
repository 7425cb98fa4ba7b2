import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactElement } from "react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { DuelScreen } from "./DuelScreen";

afterEach(() => {
  cleanup();
  queryClient.clear();
  delete window.__VEXA_SHELL__;
});

function show(element: ReactElement, at: string, answer: () => unknown) {
  installFakeBridge({ app_call: answer });
  const router = createMemoryRouter([{ path: "*", element }], { initialEntries: [at] });
  render(
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
}

describe("the duel screen", () => {
  it("has nothing to show without an exam that takes part in duels", async () => {
    show(<DuelScreen />, "/study/duel", () => ({ status: 404, body: { error: "not_found" } }));
    expect(await screen.findByText("Nothing here.")).toBeInTheDocument();
  });
});
