// Which link targets the UI follows: the rule is shared by the rich text and the handout
// documents, which must not pull the Markdown stack in for it.

const SAFE_SCHEMES = new Set(["http:", "https:", "mailto:"]);

/** The link target when its scheme is http, https or mailto; else null (shown as plain text). */
export function safeHref(url: string | null | undefined): string | null {
  if (!url) return null;
  const trimmed = url.trim();
  if (!/^[A-Za-z][A-Za-z0-9+.-]*:/.test(trimmed)) return null;
  try {
    const u = new URL(trimmed);
    return SAFE_SCHEMES.has(u.protocol) ? u.href : null;
  } catch {
    return null;
  }
}
