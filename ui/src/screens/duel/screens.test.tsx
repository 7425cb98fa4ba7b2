import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { QueryClientProvider } from "@tanstack/react-query";
import type { ReactElement } from "react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { DuelScreen } from "./DuelScreen";
import { INITIAL_STATE, type DuelResult } from "./engine";
import { ResultStage } from "./ResultStage";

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

describe("the result", () => {
  // [ranked, the result, title, line]
  const cases: [boolean, Partial<DuelResult>, string, string][] = [
    [true, { outcome: "me", reason: "afk" }, "Victory", "Bea left the duel."],
    [true, { outcome: "me", reason: "forfeit" }, "Victory", "Bea forfeited."],
    [false, { outcome: "me", reason: "score" }, "Victory", "You out-scored Bea."],
    [true, { outcome: "opponent", reason: "forfeit", iLeft: true }, "Defeat", "You forfeited."],
    [true, { outcome: "opponent", reason: "forfeit", iLeft: false }, "Defeat", "Bea edged you out."],
    [true, { outcome: "draw", reason: "score" }, "Draw", "Dead even \u2014 no ground gained."],
  ];
  it.each(cases)("ranked %s, %j: %s", (ranked, result, title, line) => {
    const state = { ...INITIAL_STATE, phase: "finished" as const, ranked, opponent: { name: "Bea", tier: 0, stars: 0 },
      result: { outcome: "me" as const, reason: null, iLeft: false, rank: null, myPoints: 420, oppPoints: 380, ...result } };
    render(<ResultStage state={state} rank={{ tier: 1, stars: 2 }} onRematch={() => {}} onDone={() => {}} />);
    expect(screen.getByRole("heading", { name: title })).toBeInTheDocument();
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.getByText(ranked ? "RANKED DUEL \u00b7 FINAL" : "FRIENDLY MATCH \u00b7 FINAL")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: ranked ? "Rematch" : "Ranked match" })).toBeInTheDocument();
  });
});
