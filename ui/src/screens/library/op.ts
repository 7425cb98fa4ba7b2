// The one way the library screens change anything: a library operation, after which every screen
// read is refreshed; a failure shows the library's error text.

import { useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useToast } from "../../components/toast";
import { callRoute, errorText } from "../../frame/route";
import { libraryErrorText } from "../common/library";

/** Runs one library operation; success shows its toast and refreshes, a failure its error text. */
export function useLibraryOp() {
  const toast = useToast();
  const queryClient = useQueryClient();
  const [busy, setBusy] = useState(false);
  const run = async (body: object, success?: string): Promise<{ id?: string } | null> => {
    setBusy(true);
    const res = await callRoute<{ id?: string }>("/api/vexa/library/op", body);
    setBusy(false);
    await queryClient.invalidateQueries({ queryKey: ["local"] });
    if (!res.ok) {
      toast(libraryErrorText(res.error, res.reason, errorText), "bad");
      return null;
    }
    if (success) toast(success);
    return res.data ?? {};
  };
  return Object.assign(run, { busy });
}
