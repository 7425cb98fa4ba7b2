import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "react-router";
import { queryClient } from "./frame/query";
import { callRoute, readRoute } from "./frame/route";
import { Channel, invoke } from "./frame/bridge";
import { createRouter } from "./app/router";
import { SkeletonRecorder } from "./components/recorder";
import "./styles/fonts";
import "./styles/app.css";
import "./styles/controls.css";

const router = createRouter();

createRoot(document.getElementById("root") as HTMLElement).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
      <SkeletonRecorder />
    </QueryClientProvider>
  </StrictMode>,
);

// A browser-test shell may ask for the frame to drive it from the test; the native shell never
// does, so nothing of the frame is reachable from outside in the program.
window.__VEXA_SHELL__?.attachFrame?.({ callRoute, readRoute, queryClient, invoke, Channel });
