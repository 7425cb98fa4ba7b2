// The root element, the layout every route passes through and the not-found page.
// The layout decides between the account gate, the first-run screen and the application,
// applies the theme and text size, and keeps cached screen data fresh after synchronisation.

import { useEffect, useRef, useState, type CSSProperties } from "react";
import { useQuery } from "@tanstack/react-query";
import { isRouteErrorResponse, Outlet, useRouteError } from "react-router";
import { displayName, providerLabel, useAccount, type AccountStatus } from "../frame/account";
import { follow } from "../frame/bridge";
import { SUPPORT_URL } from "../frame/config";
import { dropAccountData, queryClient, refreshAfterSync } from "../frame/query";
import { readRoute, useRoute } from "../frame/route";
import { appClass, textScaleOf, themeOf } from "../components/theme";
import { ToastProvider } from "../components/toast";
import { AppShell, FocusFrame, IntroSlides, introSeen } from "../components/shell";
import { Link, NotFoundError } from "../components/nav";

export function RootElement() {
  return <Outlet />;
}

interface SettingsReply {
  settings?: { theme?: unknown; textScale?: unknown; displayNameOverride?: unknown };
}

/** Whether the account may see the application. */
export function isReady(status: AccountStatus | undefined): boolean {
  if (!status) return false;
  const state = status.access?.state;
  return state === "paired" || (state === "offline" && !!status.user);
}

/**
 * Remembers the last signed-in user id; when a different one arrives, the previous account's
 * cached screens are dropped before anything of them can render.
 */
function useAccountSwitch(userId: string | null) {
  const last = useRef<string | null>(null);
  if (userId && last.current !== userId) {
    if (last.current !== null) dropAccountData(queryClient);
    last.current = userId;
  }
}

function Gate({ status }: { status: AccountStatus }) {
  const [intro, setIntro] = useState(() => status.access.state === "signed_out" && !introSeen());
  if (intro) return <IntroSlides onDone={() => setIntro(false)} />;
  const state = status.access.state;
  const title =
    state === "signed_out" ? "Sign in to continue" : state === "signing_in" ? "Finishing sign-in…" : state === "offline" ? "" : "Your account needs attention";
  return (
    <FocusFrame>
      {title && (
        <div className="gate-placeholder" data-access={state}>
          <h1 className="serif">{title}</h1>
        </div>
      )}
    </FocusFrame>
  );
}

export function AppLayout({ bare = false, bleed = false }: { bare?: boolean; bleed?: boolean }) {
  const account = useAccount();
  const status = account.data;
  const ready = isReady(status);
  const userId = status?.user?.id ?? null;
  useAccountSwitch(userId);

  useEffect(() => follow("sync-status", (payload: { running?: unknown; changed?: unknown }) => refreshAfterSync(payload)), []);

  const firstRun = useQuery({
    queryKey: ["first-run", userId],
    queryFn: () => readRoute<{ done?: boolean }>("local/first-run"),
    enabled: ready && !!userId,
    staleTime: 0,
    retry: false,
  });
  const settingsRead = useRoute<SettingsReply>("local/settings", {}, { enabled: ready });
  const settings = settingsRead.data?.settings;
  const theme = themeOf(settings);
  const wrapStyle = { ["--text-scale" as string]: textScaleOf(settings) } as CSSProperties;

  const wrap = (content: React.ReactNode) => (
    <div className={appClass(theme)} style={wrapStyle}>
      <ToastProvider>{content}</ToastProvider>
    </div>
  );

  if (!status) return wrap(null);
  if (!ready) return <Gate status={status} />;
  if (firstRun.isPending) return wrap(null);
  if (firstRun.data && firstRun.data.done === false) {
    return (
      <FocusFrame chapter="FIRST RUN" label="Getting your computer ready">
        <div className="gate-placeholder" />
      </FocusFrame>
    );
  }
  if (bare) return wrap(<Outlet />);

  const override = typeof settings?.displayNameOverride === "string" ? settings.displayNameOverride.trim() : "";
  return wrap(
    <AppShell name={override || displayName(status.user)} providerLabel={providerLabel(status.user)} supportUrl={SUPPORT_URL} bleed={bleed}>
      {status.access.state === "offline" && (
        <div className="offline-note" role="status">
          You're offline. Study on — your progress syncs when you're back.
        </div>
      )}
      <Outlet />
    </AppShell>,
  );
}

export function isNotFound(error: unknown): boolean {
  if (error instanceof NotFoundError) return true;
  if (error && typeof error === "object" && (error as { name?: unknown }).name === "NotFoundError") return true;
  if (isRouteErrorResponse(error)) return error.status === 404;
  return !!error && typeof error === "object" && (error as { status?: unknown }).status === 404;
}

function NotFoundBody({ notFound }: { notFound: boolean }) {
  return (
    <div className="page not-found" style={{ maxWidth: 640 }}>
      <div className="kicker">{notFound ? "404" : "ERROR"}</div>
      <h1 className="serif page-title">{notFound ? "Nothing here." : "Something went wrong."}</h1>
      <p className="lede">{notFound ? "That page doesn't exist in the desktop app." : "Try again, or go back Home."}</p>
      <Link href="/" className="btn">
        Back to Home
      </Link>
    </div>
  );
}

/** The page of the catch-all path (notFound) and the error element of every layout. */
export function NotFoundPage({ notFound = false }: { notFound?: boolean }) {
  return <NotFoundBody notFound={notFound} />;
}

/** As a route's error element: "not found" for NotFoundError and 404s, else "something went wrong". */
export function RouteErrorPage() {
  const error = useRouteError();
  return (
    <div className="app theme-dark standalone">
      <NotFoundBody notFound={isNotFound(error)} />
    </div>
  );
}
