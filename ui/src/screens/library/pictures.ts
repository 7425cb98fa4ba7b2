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

export type Upload = { ok: true; path: string; sha256: string } | { ok: false; error: string; reason?: string };

/** Pictures larger than this are refused before anything is read. */
export const MAX_PICTURE_BYTES = 20 * 1024 * 1024;
/** The longer side of an uploaded picture, at most. */
export const MAX_PICTURE_SIDE = 1280;

/** The size a picture is re-encoded at: the longer side at most 1280 pixels. */
export function scaledSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_PICTURE_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

const encode = (canvas: HTMLCanvasElement, type: string, quality: number) =>
  new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, type, quality));

/** Decodes and re-encodes a picture as WebP (JPEG where the browser cannot write WebP). */
async function reencode(file: Blob): Promise<Blob | null> {
  try {
    const bitmap = await createImageBitmap(file);
    const size = scaledSize(bitmap.width, bitmap.height);
    const canvas = document.createElement("canvas");
    canvas.width = size.width;
    canvas.height = size.height;
    const g = canvas.getContext("2d");
    if (!g) return null;
    g.drawImage(bitmap, 0, 0, size.width, size.height);
    bitmap.close();
    const webp = await encode(canvas, "image/webp", 0.85);
    if (webp && webp.type === "image/webp") return webp;
    return await encode(canvas, "image/jpeg", 0.88);
  } catch {
    return null;
  }
}

export async function uploadPicture(kind: "test" | "deck", id: string, file: Blob): Promise<Upload> {
  if (!file.type.startsWith("image/") || file.size > MAX_PICTURE_BYTES) return { ok: false, error: "bad_image" };
  const encoded = await reencode(file);
  if (!encoded) return { ok: false, error: "bad_image" };
  const data = await base64Of(encoded);
  const res = await callRoute<{ path?: unknown; sha256?: unknown }>("/api/vexa/library/image", { kind, id, data });
  if (!res.ok) return { ok: false, error: res.error, reason: res.reason };
  if (typeof res.data.path !== "string" || typeof res.data.sha256 !== "string") return { ok: false, error: "failed" };
  return { ok: true, path: res.data.path, sha256: res.data.sha256 };
}
