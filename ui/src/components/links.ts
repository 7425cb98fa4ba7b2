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

/** How a link shows. An https address opens in the browser (`open`). Plain http and mail
 *  addresses the window never opens: the link shows as text followed by its `address`, unless the
 *  text already says it (null then); any other target shows its text alone (null). */
export function linkShown(href: string | null | undefined, label: string): { open: string } | { address: string | null } {
  const safe = safeHref(href);
  if (safe?.startsWith("https:")) return { open: safe };
  if (!safe) return { address: null };
  const address = href!.trim().replace(/^mailto:/i, "");
  const said = label.trim().toLowerCase();
  const bare = address.toLowerCase().replace(/^https?:\/\//, "").replace(/\/$/, "");
  return { address: address && !said.includes(address.toLowerCase()) && said.replace(/\/$/, "") !== bare ? address : null };
}
