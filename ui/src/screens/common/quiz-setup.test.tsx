import { afterEach, expect, it } from "vitest";
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { lazy, Suspense } from "react";
import { queryClient } from "../../frame/query";
import { installFakeBridge } from "../../frame/test-bridge";
import { renderRoutes } from "../../components/test-render";
import { useQuizStart } from "./quiz-setup";

afterEach(() => {
  cleanup();
  queryClient.clear();
  delete window.__VEXA_SHELL__;
});

function Setup() {
  const quiz = useQuizStart();
  return (
    <button type="button" disabled={quiz.busy} onClick={() => void quiz.start({ mode: "practice", examId: "e1" })}>
      {quiz.busy ? "Starting…" : "Begin drill"}
    </button>
  );
}

// A quiz screen whose code never arrives: as in the app, each screen sits in its own boundary at
// the same place, so the setup screen stays up meanwhile.
const Never = lazy(() => new Promise<never>(() => {}));

it("gives the start button back when the learner goes back before the quiz shows", async () => {
  installFakeBridge({ app_call: () => ({ status: 200, body: { id: "q-1" } }) });
  renderRoutes(
    [
      { path: "/setup", element: <Suspense fallback={null}><Setup /></Suspense> },
      { path: "/quiz/:id", element: <Suspense fallback={null}><Never /></Suspense> },
    ],
    "/setup",
  );
  fireEvent.click(screen.getByRole("button", { name: "Begin drill" }));
  await screen.findByRole("button", { name: "Starting…" });
  await act(async () => {
    await new Promise((r) => setTimeout(r, 50));
    window.dispatchEvent(new PopStateEvent("popstate"));
  });
  expect(screen.getByRole("button", { name: "Begin drill" })).toBeEnabled();
});
