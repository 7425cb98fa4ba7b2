// Theme selection from the user's settings: dark unless the user chose light.

export type Theme = "light" | "dark";

export function themeOf(settings: { theme?: unknown } | null | undefined): Theme {
  return settings?.theme === "light" ? "light" : "dark";
}

/** The user's text scale, when it is a number from 0.85 to 1.4; else 1. */
export function textScaleOf(settings: { textScale?: unknown } | null | undefined): number {
  const s = settings?.textScale;
  return typeof s === "number" && s >= 0.85 && s <= 1.4 ? s : 1;
}

export function appClass(theme: Theme): string {
  return `app theme-${theme}`;
}
