// Links and the navigation facade used by every screen.

import { createContext, useContext, type AnchorHTMLAttributes, type ReactNode, type Ref } from "react";
import { Link as RouterLink, useLocation, useNavigate, useNavigation, useRevalidator, useSearchParams } from "react-router";
import { queryClient } from "../frame/query";

const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

/** True when href names a URL scheme ("https:", "mailto:", ...): a plain anchor, not a route. */
export function isExternalHref(href: string): boolean {
  return SCHEME.test(href);
}

const LinkHref = createContext<string | null>(null);

export interface LinkProps extends Omit<AnchorHTMLAttributes<HTMLAnchorElement>, "href"> {
  href: string;
  replace?: boolean;
  prefetch?: unknown;
  scroll?: unknown;
  /** Keeps the scroll position when the link changes only the query. */
  preventScrollReset?: boolean;
  ref?: Ref<HTMLAnchorElement>;
  children?: ReactNode;
}

export function Link({ href, replace, prefetch: _prefetch, scroll: _scroll, preventScrollReset, children, ...rest }: LinkProps) {
  const inner = <LinkHref.Provider value={href}>{children}</LinkHref.Provider>;
  if (isExternalHref(href)) {
    return (
      <a href={href} {...rest}>
        {inner}
      </a>
    );
  }
  return (
    <RouterLink to={href} replace={replace} preventScrollReset={preventScrollReset} {...rest}>
      {inner}
    </RouterLink>
  );
}

/** True while the router navigates to the enclosing link's target. */
export function useLinkPending(): { pending: boolean } {
  const href = useContext(LinkHref);
  const navigation = useNavigation();
  if (!href || navigation.state === "idle" || !navigation.location) return { pending: false };
  const target = href.split("#")[0];
  const loc = navigation.location;
  return { pending: loc.pathname + loc.search === target || loc.pathname === target };
}

export function HoverLink(props: LinkProps) {
  const nav = useNav();
  const { onMouseEnter, onFocus, href } = props;
  return (
    <Link
      {...props}
      onMouseEnter={(e) => {
        nav.prefetch(href);
        onMouseEnter?.(e);
      }}
      onFocus={(e) => {
        nav.prefetch(href);
        onFocus?.(e);
      }}
    />
  );
}

export interface Nav {
  push(href: string): void;
  replace(href: string): void;
  back(): void;
  forward(): void;
  refresh(): void;
  prefetch(href?: string): void;
}

export function useNav(): Nav {
  const navigate = useNavigate();
  const revalidator = useRevalidator();
  return {
    push: (href) => void navigate(href),
    replace: (href) => void navigate(href, { replace: true }),
    back: () => void navigate(-1),
    forward: () => void navigate(1),
    refresh: () => {
      void queryClient.invalidateQueries();
      void revalidator.revalidate();
    },
    prefetch: () => {},
  };
}

export function usePathname(): string {
  return useLocation().pathname;
}

export function useQueryParams(): URLSearchParams {
  return useSearchParams()[0];
}

/** Thrown by a screen to show the not-found page. */
export class NotFoundError extends Error {
  constructor() {
    super("not_found");
    this.name = "NotFoundError";
  }
}

/** The first character of the trimmed name in capitals, or "·". */
export function initialOf(name: string | null | undefined): string {
  const t = (name ?? "").trim();
  if (!t) return "·";
  const first = String.fromCodePoint(t.codePointAt(0) as number);
  return first.toUpperCase();
}
