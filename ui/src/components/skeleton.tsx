// Loading skeletons: hand-made outlines per page and, better, the outline recorded from the
// page itself the last time it was shown (see recorder.ts).

import { useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { loadSnapshots, type Snapshot } from "./recorder";

export function Skel({ w = "100%", h = 14, r = 8, style }: { w?: number | string; h?: number | string; r?: number; style?: CSSProperties }) {
  return <div className="skel" aria-hidden="true" style={{ width: w, height: h, borderRadius: r, ...style }} />;
}

export function SkelText({ w }: { w?: number | string }) {
  return <span className="skel skel-t" aria-hidden="true" style={{ width: w }} />;
}

export function SkelCard({ children, style }: { children?: ReactNode; style?: CSSProperties }) {
  return (
    <div className="skel-card" aria-hidden="true" style={style}>
      {children}
    </div>
  );
}

export function SkelPage({ maxWidth, gap = 22, children }: { maxWidth?: number; gap?: number; children?: ReactNode }) {
  return (
    <div className="page skel-page" aria-busy="true" style={{ maxWidth, gap, display: "flex", flexDirection: "column" }}>
      <span className="sr-only" role="status">Loading…</span>
      <div aria-hidden="true" style={{ display: "contents" }}>{children}</div>
    </div>
  );
}

export function SkelHead({ crumb = false, title = 320 }: { crumb?: boolean; title?: number }) {
  return (
    <div className="skel-head" aria-hidden="true">
      {crumb && <Skel w={70} h={14} />}
      <Skel w={120} h={12} />
      <Skel w={title} h={40} r={10} />
    </div>
  );
}

export function SkelListCard({ rows = 4, style }: { rows?: number; style?: CSSProperties }) {
  return (
    <SkelCard style={style}>
      <Skel w={160} h={20} />
      {Array.from({ length: rows }, (_, i) => (
        <Skel key={i} w={`${92 - ((17 * i) % 30)}%`} h={14} />
      ))}
    </SkelCard>
  );
}

export function InlineSkeleton({ rows = 3, label = "Loading" }: { rows?: number; label?: string }) {
  return (
    <div className="inline-skel" aria-busy="true">
      <span className="sr-only" role="status">{label}…</span>
      {Array.from({ length: rows }, (_, i) => {
        const w = i === 0 ? "60%" : i === rows - 1 ? "45%" : "100%";
        return <Skel key={i} w={w} h={i === 0 ? 22 : 14} />;
      })}
    </div>
  );
}

const grid = (min: number, extra?: CSSProperties): CSSProperties => ({
  display: "grid",
  gridTemplateColumns: `repeat(auto-fill, minmax(${min}px, 1fr))`,
  gap: 16,
  ...extra,
});
const row = (extra?: CSSProperties): CSSProperties => ({ display: "flex", gap: 16, alignItems: "stretch", ...extra });

function Runner() {
  return (
    <SkelPage maxWidth={860}>
      <div style={row({ alignItems: "center" })}>
        <Skel w={40} h={40} r={20} />
        <div style={{ flex: 1, display: "flex", flexDirection: "column", gap: 8 }}>
          <Skel w={110} h={12} />
          <Skel w={70} h={14} />
        </div>
      </div>
      <div style={row({ gap: 6 })}>
        {Array.from({ length: 15 }, (_, i) => <Skel key={i} h={6} r={3} style={{ flex: 1 }} />)}
      </div>
      <SkelCard>
        <Skel h={18} /><Skel h={18} /><Skel h={18} w="88%" /><Skel h={18} w="52%" />
      </SkelCard>
      {Array.from({ length: 4 }, (_, i) => <Skel key={i} h={58} r={12} />)}
    </SkelPage>
  );
}

function SidePane({ fields = 2 }: { fields?: number }) {
  return (
    <SkelCard style={{ width: 300, flex: "none" }}>
      <Skel w={140} h={20} />
      {Array.from({ length: fields }, (_, i) => <Skel key={i} h={40} r={10} />)}
      <Skel h={44} r={22} />
    </SkelCard>
  );
}

function handMade(page: string): ReactNode {
  switch (page) {
    case "home":
      return (
        <SkelPage maxWidth={1120}>
          <div className="skel-head"><Skel w={140} h={12} /><Skel w={360} h={40} r={10} /></div>
          <div style={row()}>
            <div className="skel-card skel-dark" style={{ flex: 2, height: 200 }} />
            <SkelCard style={{ flex: 1, height: 200 }}><Skel w={120} h={16} /><Skel w={90} h={40} r={10} /><Skel h={8} r={4} /></SkelCard>
          </div>
          <div style={row()}>
            <div style={{ display: "flex", flexDirection: "column", gap: 16, width: 240 }}>
              <SkelCard style={{ height: 92 }}><Skel w={100} h={12} /><Skel w={70} h={30} /></SkelCard>
              <SkelCard style={{ height: 92 }}><Skel w={100} h={12} /><Skel w={70} h={30} /></SkelCard>
            </div>
            <SkelCard style={{ flex: 1 }}>
              <Skel w={140} h={16} />
              <div style={{ display: "grid", gridTemplateColumns: "repeat(17, 1fr)", gap: 4 }}>
                {Array.from({ length: 119 }, (_, i) => <Skel key={i} h={14} r={3} />)}
              </div>
            </SkelCard>
          </div>
          <Skel w="70%" h={22} /><Skel w={160} h={12} />
        </SkelPage>
      );
    case "study":
      return (
        <SkelPage>
          <SkelHead />
          <div style={row()}><SkelCard style={{ flex: 2, height: 120 }} /><div className="skel-card skel-dashed" style={{ flex: 1, height: 120 }} /></div>
          <div style={grid(240)}>{Array.from({ length: 4 }, (_, i) => <SkelCard key={i} style={{ height: 130 }}><Skel w={36} h={36} r={10} /><Skel w={120} h={18} /><Skel w="80%" h={12} /></SkelCard>)}</div>
          <SkelListCard rows={6} />
        </SkelPage>
      );
    case "analytics":
      return (
        <SkelPage>
          <SkelHead />
          <div style={grid(200)}>{Array.from({ length: 4 }, (_, i) => <SkelCard key={i} style={{ height: 110 }}><Skel w={90} h={12} /><Skel w={80} h={32} /></SkelCard>)}</div>
          <SkelCard style={{ height: 260 }} />
          <SkelListCard rows={5} />
        </SkelPage>
      );
    case "settings":
      return (
        <SkelPage>
          <SkelHead />
          <div style={row()}>
            <div style={{ width: 200, display: "flex", flexDirection: "column", gap: 10 }}>{Array.from({ length: 5 }, (_, i) => <Skel key={i} h={34} r={10} />)}</div>
            <div style={{ flex: 1, display: "flex", flexDirection: "column", gap: 16 }}><SkelListCard rows={3} /><SkelListCard rows={3} /></div>
          </div>
        </SkelPage>
      );
    case "bayanihan":
      return (
        <SkelPage>
          <Skel w={70} h={14} />
          <Skel h={44} r={22} />
          {[0, 1].map((s) => (
            <div key={s} style={{ display: "flex", flexDirection: "column", gap: 12 }}>
              <Skel w={180} h={18} />
              <div style={grid(180)}>{Array.from({ length: 4 }, (_, i) => <Skel key={i} h={220} r={12} />)}</div>
            </div>
          ))}
        </SkelPage>
      );
    case "library":
      return (
        <SkelPage>
          <Skel w={70} h={14} />
          <div style={row({ justifyContent: "space-between", alignItems: "center" })}><Skel w={240} h={40} r={10} /><Skel w={130} h={40} r={20} /></div>
          <Skel h={44} r={22} />
          <div style={row({ gap: 8 })}><Skel w={110} h={36} r={18} /><Skel w={110} h={36} r={18} /></div>
          <div style={row({ gap: 8 })}>{Array.from({ length: 4 }, (_, i) => <Skel key={i} w={86} h={30} r={15} />)}</div>
          <SkelListCard rows={2} /><SkelListCard rows={4} />
        </SkelPage>
      );
    case "practice-subjects":
    case "practice":
    case "random":
    case "mock": {
      const tiles = page === "practice-subjects" ? 2 : page === "practice" ? 3 : 0;
      const side = page === "random" || page === "mock";
      return (
        <SkelPage>
          <SkelHead />
          {tiles > 0 && <div style={row()}>{Array.from({ length: tiles }, (_, i) => <SkelCard key={i} style={{ width: 160, height: 84 }}><Skel w={70} h={12} /><Skel w={60} h={28} /></SkelCard>)}</div>}
          <div style={row()}>
            <div style={{ flex: 1, display: "flex", flexDirection: "column", gap: 12 }}>
              {page === "practice-subjects" && <div style={row({ gap: 8 })}><Skel w={90} h={30} r={15} /><Skel w={90} h={30} r={15} /></div>}
              {page === "practice" && <SkelCard style={{ height: 70 }}><Skel w={140} h={14} /><Skel h={8} r={4} /></SkelCard>}
              {page === "practice" ? <SkelListCard rows={5} /> : Array.from({ length: 4 }, (_, i) => <SkelCard key={i} style={{ height: 84 }}><Skel w="55%" h={16} /><Skel w="30%" h={12} /></SkelCard>)}
            </div>
            {(side || page === "practice") && <SidePane fields={side ? 3 : 2} />}
          </div>
        </SkelPage>
      );
    }
    case "history":
    case "mistakes":
    case "bookmarks":
    case "mistakes-setup":
      return (
        <SkelPage>
          <SkelHead />
          <div style={row()}>
            <div style={{ flex: 1, display: "flex", flexDirection: "column", gap: 12 }}>
              <div style={row({ gap: 8 })}>{Array.from({ length: page === "history" ? 3 : 4 }, (_, i) => <Skel key={i} w={90} h={30} r={15} />)}</div>
              {Array.from({ length: 5 }, (_, i) => <SkelCard key={i} style={{ height: page === "history" ? 96 : 64 }}><Skel w="60%" h={16} /><Skel w="35%" h={12} /></SkelCard>)}
            </div>
            <SidePane />
          </div>
        </SkelPage>
      );
    case "quiz":
    case "session":
    case "test":
    case "flashcards":
      return <Runner />;
    case "handouts":
      return (
        <SkelPage maxWidth={880}>
          <Skel w={70} h={14} /><Skel h={84} r={12} /><Skel h={120} r={12} />
          <div style={grid(200)}>{Array.from({ length: 4 }, (_, i) => <SkelCard key={i} style={{ height: 170 }} />)}</div>
        </SkelPage>
      );
    case "handout-notes":
      return (
        <SkelPage maxWidth={760}>
          <Skel w={70} h={14} /><Skel w={220} h={44} r={22} /><SkelListCard rows={4} /><SkelListCard rows={3} />
        </SkelPage>
      );
    default:
      return (
        <SkelPage>
          <SkelHead />
          <SkelListCard rows={3} />
          <SkelListCard rows={4} />
        </SkelPage>
      );
  }
}

function TutorSkeleton() {
  return (
    <div className="page skel-page tutor-skel" aria-busy="true">
      <span className="sr-only" role="status">Loading…</span>
      <div style={row({ alignItems: "center" })} aria-hidden="true">
        <Skel w={44} h={44} r={22} />
        <Skel w={220} h={24} />
      </div>
      <div aria-hidden="true" style={{ display: "flex", flexDirection: "column", gap: 10, marginTop: 24 }}>
        <Skel w="80%" /><Skel w="92%" /><Skel w="56%" />
      </div>
    </div>
  );
}

/** The loading placeholder of a screen, by page key. */
export function PageSkeleton({ page }: { page: string }) {
  if (page === "tutor") return <TutorSkeleton />;
  return <SnapshotSkeleton id={page}>{handMade(page)}</SnapshotSkeleton>;
}

export function ExamsSkeleton() {
  return (
    <SnapshotSkeleton id="exams">
      <div className="page skel-page" aria-busy="true" style={{ display: "flex", flexDirection: "column", gap: 22 }}>
        <span className="sr-only" role="status">Looking up your exams…</span>
        <SkelHead />
        <SkelListCard rows={3} />
        <SkelListCard rows={2} />
      </div>
    </SnapshotSkeleton>
  );
}

function SnapshotBoxes({ snap }: { snap: Snapshot }) {
  return (
    <>
      {snap.boxes.map(([kind, x, y, w, h, r], i) => {
        const at: CSSProperties = { position: "absolute", left: x, top: y, width: w, height: h };
        if (kind === 3) {
          const bar = Math.max(6, Math.round(0.62 * h));
          return <div key={i} className="skel" style={{ ...at, top: y + (h - bar) / 2, height: bar, borderRadius: 4 }} />;
        }
        if (kind === 2) return <div key={i} className="skel" style={{ ...at, borderRadius: r }} />;
        if (kind === 0) return <div key={i} className="snap-box" style={{ ...at, borderRadius: r }} />;
        return <div key={i} className="snap-fill" style={{ ...at, borderRadius: r }} />;
      })}
    </>
  );
}

/** The recorded outline of a page, or `children` when there is none or it would not fit. */
export function SnapshotSkeleton({ id, children }: { id: string; children?: ReactNode }) {
  const [snap] = useState<Snapshot | null>(() => loadSnapshots()[id] ?? null);
  const [fallback, setFallback] = useState(false);
  const ref = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (!snap || !ref.current) return;
    if (Math.abs(ref.current.getBoundingClientRect().width - snap.w) > 2) setFallback(true);
  }, [snap]);

  if (!snap || fallback) return <>{children}</>;
  return (
    <div
      ref={ref}
      className={`${snap.cls} skel-page`.trim()}
      aria-busy="true"
      style={{ position: "relative", maxWidth: snap.w, width: "100%", height: snap.h, overflow: "hidden" }}
    >
      <span className="sr-only" role="status">Loading…</span>
      <div aria-hidden="true">
        <SnapshotBoxes snap={snap} />
      </div>
    </div>
  );
}
