// Links from the gate's pages to the website: a new browsing context, no opener, no referrer.

import type { ReactNode } from "react";
import { WEBSITE_URL } from "../../frame/config";

export const site = (path = "") => `${WEBSITE_URL.replace(/\/$/, "")}${path}`;

export function ExternalLink({ href, className, children }: { href: string; className?: string; children: ReactNode }) {
  return (
    <a href={href} className={className} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  );
}
