// The account status: read once per page life, then kept current by "account-status" events
// and by the results of the account actions. Never refetched for staleness.

import { useEffect } from "react";
import { useQuery, type UseQueryResult } from "@tanstack/react-query";
import { follow, inShell, invoke } from "./bridge";
import { previewAccount } from "./preview";
import { queryClient } from "./query";

export interface User {
  id: string;
  email?: string | null;
  name?: string | null;
  provider?: string | null;
}

export interface Access {
  state: string;
  reason?: string | null;
  min_version?: string | null;
  code?: string | null;
}

export interface AccountStatus {
  user: User | null;
  access: Access;
}

export const ACCOUNT_KEY = ["account"] as const;

async function readAccount(): Promise<AccountStatus> {
  if (!inShell()) return previewAccount() as unknown as AccountStatus;
  return invoke<AccountStatus>("account_status");
}

export function useAccount(): UseQueryResult<AccountStatus> {
  useEffect(
    () => follow<AccountStatus>("account-status", (payload) => queryClient.setQueryData(ACCOUNT_KEY, payload)),
    [],
  );
  return useQuery({ queryKey: ACCOUNT_KEY, queryFn: readAccount, staleTime: Infinity, retry: 1 });
}

async function act(command: string, args: object = {}): Promise<AccountStatus | undefined> {
  if (!inShell()) return undefined;
  const status = await invoke<AccountStatus>(command, args);
  queryClient.setQueryData(ACCOUNT_KEY, status);
  return status;
}

export const accountActions = {
  signIn: (provider: string) => act("account_sign_in", { provider }),
  cancelSignIn: () => act("account_cancel_sign_in"),
  retry: () => act("account_retry"),
  signOut: () => act("account_sign_out"),
  keychainRetry: () => act("keychain_retry"),
};

/** The name to greet the user with. */
export function displayName(user: User | null | undefined): string {
  const name = typeof user?.name === "string" ? user.name.trim() : "";
  if (name) return name;
  const email = typeof user?.email === "string" ? user.email : "";
  const local = email.split("@")[0];
  return local || "Reviewer";
}

export function providerLabel(user: User | null | undefined): string {
  if (user?.provider === "apple") return "Signed in with Apple";
  if (user?.provider === "google") return "Signed in with Google";
  if (user?.email) return user.email;
  return "Signed in";
}

/** Starts a fresh sign-in with the account's provider ("google" when none); not awaited. */
export function requestReauth(provider?: string | null): void {
  if (!inShell()) return;
  void invoke("account_reauth", { provider: provider || "google" }).catch(() => {});
}
