// A callback whose identity never changes but which always runs the latest function: memoised
// parts take it as a prop without re-rendering when the screen does.

import { useCallback, useLayoutEffect, useRef } from "react";

export function useStable<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const ref = useRef(fn);
  useLayoutEffect(() => {
    ref.current = fn;
  });
  return useCallback((...args: A) => ref.current(...args), []);
}
