import { useLayoutEffect, useRef, type ReactNode } from "react";

export function StatTile({ value, label }: { value: ReactNode; label: ReactNode }) {
  return (
    <div className="stat-tile">
      <div className="stat-value serif">{value}</div>
      <div className="kicker">{label}</div>
    </div>
  );
}

/**
 * Placed first in a sticky side pane: a pane taller than the window sticks with its bottom 24 px
 * above the window's bottom edge instead of 24 px from the top.
 */
export function FitTop() {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const parent = ref.current?.parentElement;
    if (!parent) return;
    const fit = () => {
      const top = Math.min(24, window.innerHeight - parent.getBoundingClientRect().height - 24);
      parent.style.setProperty("--fit-top", `${top}px`);
    };
    fit();
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
    ro?.observe(parent);
    window.addEventListener("resize", fit);
    return () => {
      ro?.disconnect();
      window.removeEventListener("resize", fit);
    };
  }, []);
  return <span ref={ref} hidden aria-hidden="true" />;
}
