import { QueryClient } from "@tanstack/react-query";

/**
 * The one query cache of the page, kept for the page's life. Defaults: one retry, no refetch
 * on window focus, data stale after 30 s. Screen reads (["local", path, body]) override retries.
 * Every read goes to the shell, never to the network, so reads run whatever the system says of
 * the network: held back while it reports none, a screen would stay on its skeleton or act on
 * what it read before (home sending a user who just finished the setup back to it).
 */
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: {
      retry: 1,
      refetchOnWindowFocus: false,
      staleTime: 30_000,
      networkMode: "always",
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
