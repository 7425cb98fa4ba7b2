// The layout every route passes through and the route error page. The layout decides between
// the account gate, the first-run screen and the application, applies the theme and text size,
// and keeps cached screen data fresh after synchronisation.

import { useEffect, useRef, useState, type CSSProperties } from "react";
import { useQuery } from "@tanstack/react-query";
import { isRouteErrorResponse, Outlet, useRouteError } from "react-router";
import { displayName, providerLabel, useAccount, type AccountStatus } from "../frame/account";
import { follow, inShell, invoke } from "../frame/bridge";
import { STORAGE_BASE, SUPPORT_URL } from "../frame/config";
import { dropAccountData, queryClient, refreshAfterSync } from "../frame/query";
import { readRoute, useRoute } from "../frame/route";
import { appClass, textScaleOf, themeOf } from "../components/theme";
import { ToastProvider } from "../components/toast";
import { AppShell } from "../components/shell";
import { NotFoundError } from "../components/nav";
import { NotFoundPage } from "../components/NotFoundPage";
import { AccountGate } from "../screens/account/AccountGate";
import { FirstRunScreen } from "../screens/setup/FirstRunScreen";
import { AnnouncementsEntry } from "../screens/announcements/Announcements";
import { selectAnnouncements } from "../screens/announcements/logic";
import { UpdateBanner } from "../components/update/UpdateBanner";

interface SettingsReply {
  settings?: { theme?: unknown; textScale?: unknown; displayNameOverride?: unknown };
}

/** Whether the account may see the application. */
export function isReady(status: AccountStatus | undefined): boolean {
  if (!status) return false;
  const state = status.access?.state;
  return state === "paired" || (state === "offline" && !!status.user);
}

/** The running version, asked once from the shell (none outside it or when the shell fails). */
function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!inShell()) return;
    invoke<string>("plugin:app|version").then(
      (v) => setVersion(typeof v === "string" ? v : null),
      () => {
        /* version-bound announcements are left out */
      },
    );
  }, []);
  return version;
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
  const announcementsRead = useRoute<{ announcements?: unknown }>("local/announcements", {}, { enabled: ready && !bare });
  const appVersion = useAppVersion();
  const settings = settingsRead.data?.settings;
  const theme = themeOf(settings);
  const wrapStyle = { ["--text-scale" as string]: textScaleOf(settings) } as CSSProperties;

  const wrap = (content: React.ReactNode) => (
    <div className={appClass(theme)} style={wrapStyle}>
      <ToastProvider>{content}</ToastProvider>
    </div>
  );

  if (!status) return wrap(null);
  if (!ready) return <AccountGate access={status.access} hasUser={!!status.user} />;
  if (firstRun.isPending) return wrap(null);
  if (firstRun.data && firstRun.data.done === false) return <FirstRunScreen />;
  // A full-window screen has no shell around it: the layout gives it its main landmark.
  if (bare) return wrap(<main className="bare-main"><Outlet /></main>);

  const override = typeof settings?.displayNameOverride === "string" ? settings.displayNameOverride.trim() : "";
  const announcements = selectAnnouncements(announcementsRead.data?.announcements, Date.now(), appVersion);
  const notices = status.user ? <AnnouncementsEntry items={announcements} storageBase={STORAGE_BASE} userId={status.user.id} /> : null;
  return wrap(
    <AppShell
      name={override || displayName(status.user)}
      providerLabel={providerLabel(status.user)}
      supportUrl={SUPPORT_URL}
      bleed={bleed}
      notices={notices}
    >
      <UpdateBanner />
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

/** As a route's error element: "not found" for NotFoundError and 404s, else "something went wrong". */
export function RouteErrorPage() {
  const error = useRouteError();
  return (
    <div className="app theme-dark standalone">
      <main>
        <NotFoundPage notFound={isNotFound(error)} />
      </main>
    </div>
  );
}
