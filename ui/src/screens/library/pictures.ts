// Pictures pasted into an editor: read as base64 and stored through the library's image route,
// which answers the path a card or question then names.

import { callRoute } from "../../frame/route";

function base64Of(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? "");
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/** The first picture of a paste event, if any. */
export function pastedPicture(event: { clipboardData: DataTransfer | null }): File | null {
  const items = event.clipboardData?.items;
  if (!items) return null;
  for (const item of Array.from(items)) {
    if (item.kind === "file" && item.type.startsWith("image/")) return item.getAsFile();
  }
  return null;
}

export type Upload = { ok: true; path: string } | { ok: false; error: string; reason?: string };

export async function uploadPicture(kind: "test" | "deck", id: string, file: Blob): Promise<Upload> {
  const data = await base64Of(file);
  const res = await callRoute<{ path: string }>("/api/vexa/library/image", { kind, id, data });
  return res.ok ? { ok: true, path: res.data.path } : { ok: false, error: res.error, reason: res.reason };
}

/** The markdown that shows a stored picture inside a card or question text. */
export const pictureMarkdown = (path: string) => `![](${path})`;
