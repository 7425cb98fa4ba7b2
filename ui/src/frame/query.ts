import { QueryClient } from "@tanstack/react-query";

/**
 * The one query cache of the page, kept for the page's life. Defaults: one retry, no refetch
 * on window focus, data stale after 30 s. Screen reads (["local", path, body]) override retries.
 */
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: {
      retry: 1,
      refetchOnWindowFocus: false,
      staleTime: 30_000,
    },
  },
});

/** Key roots that belong to the signed-in account and must not outlive a switch of account. */
export const ACCOUNT_SCOPED_ROOTS = ["local", "exams", "first-run"] as const;

/** Drops every cached entry of the previous account (not merely stale: gone). */
export function dropAccountData(client: QueryClient = queryClient): void {
  for (const root of ACCOUNT_SCOPED_ROOTS) client.removeQueries({ queryKey: [root] });
}

/** After a sync run that changed data, every screen read is refetched where visible. */
export function refreshAfterSync(
  status: { running?: unknown; changed?: unknown } | null | undefined,
  client: QueryClient = queryClient,
): boolean {
  if (!status || status.running !== false || status.changed !== true) return false;
  void client.invalidateQueries({ queryKey: ["local"] });
  return true;
}
