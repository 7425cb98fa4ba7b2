// The settings-save hook shared by every screen that changes the synced user settings.

import { startTransition, useState } from "react";
import { callRoute } from "../../frame/route";
import { useToast } from "../../components/toast";
import { useNav } from "../../components/nav";

export function useSettingsSave() {
  const [saving, setSaving] = useState(false);
  const toast = useToast();
  const nav = useNav();
  /** Saves; on success toasts the message and refreshes every read. Answers whether it saved. */
  const save = async (body: object, successMessage?: string): Promise<boolean> => {
    setSaving(true);
    const r = await callRoute("/api/vexa/settings", body);
    setSaving(false);
    if (r.ok) {
      if (successMessage) toast(successMessage);
      startTransition(() => nav.refresh());
      return true;
    }
    toast.failed(r.error);
    return false;
  };
  return { save, saving };
}
