// Which announcements the desktop shows, in which order, and which the learner has seen.

import { readStore, writeStore } from "../../frame/storage";

export type Severity = "critical" | "warning" | "info";

export interface Cta {
  label: string;
  url: string;
}

export interface ShownAnnouncement {
  id: string;
  title: string;
  body: string;
  severity: Severity;
  bannerPath: string | null;
  ctas: Cta[];
  repeatEveryLaunch: boolean;
  targeted: boolean;
  version: string;
}

type Raw = Record<string, unknown>;

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** Splits at ".", "+" and "-"; the first three parts as integers (not a number or missing: 0). */
export function compareVersions(a: string, b: string): number {
  const parts = (v: string) => {
    const p = v.split(/[.+-]/);
    return [0, 1, 2].map((i) => {
      const n = Number.parseInt(p[i] ?? "", 10);
      return Number.isFinite(n) && /^\d+$/.test((p[i] ?? "").trim()) ? n : 0;
    });
  };
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < 3; i++) {
    if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

const PLACEHOLDER = "https://placeholder.invalid";

function safeInAppPath(url: string): boolean {
  if (url.length > 1024) return false;
  if (url[1] === "/" || url[1] === "\\") return false;
  if (!/^[\x21-\x7e]*$/.test(url) || url.includes("\\")) return false;
  let resolved: URL;
  try {
    resolved = new URL(url, PLACEHOLDER);
  } catch {
    return false;
  }
  const p = resolved.pathname;
  if (p.startsWith("/auth/") || p.startsWith("/api/")) return false;
  const all = p + resolved.search + resolved.hash;
  return all.startsWith("/") && !all.startsWith("//");
}

/** The address a button may use: a safe in-app path as given, or a normalised https address. */
export function safeButtonUrl(url: unknown): string | null {
  if (typeof url !== "string" || url.length > 2048) return null;
  if (/[\u0000-\u0020\u007f]/.test(url)) return null;
  if (url.startsWith("/")) return safeInAppPath(url) ? url : null;
  try {
    const u = new URL(url);
    return u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
}

const SEVERITY_RANK: Record<Severity, number> = { critical: 0, warning: 1, info: 2 };

export function selectAnnouncements(list: unknown, now: number, appVersion: string | null): ShownAnnouncement[] {
  if (!Array.isArray(list)) return [];
  const kept: ShownAnnouncement[] = [];
  for (const entry of list) {
    if (!entry || typeof entry !== "object" || Array.isArray(entry)) continue;
    const a = entry as Raw;
    const platform = text(a.target_platform) ?? "all";
    const min = text(a.min_app_version);
    const max = text(a.max_app_version);
    if (min === null && max === null) {
      if (platform !== "all" && platform !== "desktop") continue;
    } else {
      if (platform !== "desktop" || !appVersion) continue;
      if (min !== null && compareVersions(appVersion, min) < 0) continue;
      if (max !== null && compareVersions(appVersion, max) > 0) continue;
    }
    const endsAt = text(a.ends_at);
    if (endsAt !== null) {
      const t = Date.parse(endsAt);
      if (Number.isFinite(t) && t <= now) continue;
    }
    const id = text(a.id);
    if (!id) continue;
    const sev = text(a.severity);
    const ctas: Cta[] = [];
    if (Array.isArray(a.ctas)) {
      for (const c of a.ctas) {
        if (!c || typeof c !== "object") continue;
        const label = text((c as Raw).label)?.trim();
        const url = safeButtonUrl((c as Raw).url);
        if (label && url) ctas.push({ label, url });
      }
    }
    kept.push({
      id,
      title: text(a.title) ?? "",
      body: text(a.body) ?? "",
      severity: sev === "critical" || sev === "warning" ? sev : "info",
      bannerPath: text(a.banner_image_path),
      ctas,
      repeatEveryLaunch: a.repeat_every_launch === true,
      targeted: Array.isArray(a.target_exam_ids) && a.target_exam_ids.length > 0,
      version: text(a.updated_at) ?? "",
    });
  }
  return kept
    .map((a, i) => ({ a, i }))
    .sort((x, y) => {
      if (x.a.targeted !== y.a.targeted) return x.a.targeted ? -1 : 1;
      const s = SEVERITY_RANK[x.a.severity] - SEVERITY_RANK[y.a.severity];
      if (s !== 0) return s;
      if (x.a.version !== y.a.version) return x.a.version > y.a.version ? -1 : 1;
      return x.i - y.i;
    })
    .map((x) => x.a);
}

/** The banner picture's address in the storage service's public announcements bucket. */
export function bannerUrl(storageBase: string, path: string): string {
  const segments = path
    .split("/")
    .filter((s) => s !== "" && s !== "." && s !== "..")
    .map((s) => encodeURIComponent(s));
  return `${storageBase.replace(/\/+$/, "")}/storage/v1/object/public/vexa-announcements/${segments.join("/")}`;
}

// Seen state, per user: ordinary announcements in local storage, repeating ones for this run.
const LEGACY_KEY = "vexa.announcements.seen";
const localKey = (userId: string) => `vexa.announcements.seen.${userId}`;
const sessionKey = (userId: string) => `vexa.announcements.session.${userId}`;

function readMap(which: "local" | "session", key: string): Record<string, string> {
  const raw = readStore(which, key);
  if (!raw) return {};
  try {
    const v = JSON.parse(raw) as unknown;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, string>) : {};
  } catch {
    return {};
  }
}

function seenMap(userId: string, repeat: boolean): Record<string, string> {
  if (repeat) return readMap("session", sessionKey(userId));
  if (readStore("local", localKey(userId)) === null) {
    const legacy = readStore("local", LEGACY_KEY);
    if (legacy !== null) writeStore("local", localKey(userId), legacy);
  }
  return readMap("local", localKey(userId));
}

export function isUnseen(userId: string, item: ShownAnnouncement): boolean {
  return seenMap(userId, item.repeatEveryLaunch)[item.id] !== item.version;
}

export function markSeen(userId: string, item: ShownAnnouncement): void {
  const map = seenMap(userId, item.repeatEveryLaunch);
  map[item.id] = item.version;
  writeStore(item.repeatEveryLaunch ? "session" : "local", item.repeatEveryLaunch ? sessionKey(userId) : localKey(userId), JSON.stringify(map));
}
