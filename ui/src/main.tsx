import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "react-router";
import { queryClient } from "./frame/query";
import { createRouter } from "./frame/router";
import { SkeletonRecorder } from "./components/recorder";
import "./styles/fonts";
import "./styles/app.css";

const router = createRouter();

createRoot(document.getElementById("root") as HTMLElement).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <RouterProvider router={router} />
      <SkeletonRecorder />
    </QueryClientProvider>
  </StrictMode>,
);
