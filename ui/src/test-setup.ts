import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";

// Tests wait for states; a deadline only ends a test that is already failing. A busy two-core
// machine running every suite at once (and loading a screen's chunk for the first time) must
// never decide the outcome.
configure({ asyncUtilTimeout: 30_000 });
