// The hooks a screen test shares: jsdom has no ResizeObserver, and no rendered screen, cached
// read, stubbed global, spy or installed shell outlives its test.

import { afterEach, beforeEach, vi } from "vitest";
import { cleanup } from "@testing-library/react";
import { queryClient } from "./query";

export function installScreenTestHooks(): void {
  beforeEach(() => {
    vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
  });
  afterEach(() => {
    cleanup();
    queryClient.clear();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    delete window.__VEXA_SHELL__;
  });
}
