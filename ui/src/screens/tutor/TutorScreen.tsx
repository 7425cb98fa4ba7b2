// "/tutor" and "/tutor/:id": the conversations with Velune in a sidebar beside the stage.

import { useEffect, useState } from "react";
import { useParams } from "react-router";
import { LoadError } from "../../components/LoadError";
import { NotFoundError, useNav, usePathname, useQueryParams } from "../../components/nav";
import { PageSkeleton, InlineSkeleton } from "../../components/skeleton";
import { useRoute, type RouteError } from "../../frame/route";
import { isUuid } from "../common/ids";
import { Sidebar } from "./Sidebar";
import { TutorStage } from "./stage";
import type { ConversationView, TutorHome } from "./types";
import s from "./tutor.module.css";

const PANEL_KEY = "vexa.tutor.panel";
const OFFLINE_TEXT = "Velune answers online. Connect to the internet and try again — your study here works offline.";

function panelOpenAtStart(): boolean {
  try {
    return window.localStorage.getItem(PANEL_KEY) !== "closed";
  } catch {
    return true;
  }
}

/** The read failure of a tutor screen: 404 is "Nothing here.", offline has its own words. */
export function TutorReadError({ error, onRetry }: { error: RouteError; onRetry: () => void }) {
  if (error.status === 404) throw new NotFoundError();
  if (error.code === "offline") return <LoadError onRetry={onRetry} message={OFFLINE_TEXT} />;
  return <LoadError onRetry={onRetry} />;
}

function TutorLayout({ home, currentId, children }: { home: TutorHome; currentId: string | null; children: (openOverlay: () => void) => React.ReactNode }) {
  const [open, setOpen] = useState(panelOpenAtStart);
  const [overlay, setOverlay] = useState(false);
  const toggle = () =>
    setOpen((o) => {
      try {
        window.localStorage.setItem(PANEL_KEY, o ? "closed" : "open");
      } catch {
        /* storage refused: the choice lasts for this page */
      }
      return !o;
    });
  return (
    <div className={s.screen} data-skel-page="tutor">
      <Sidebar home={home} currentId={currentId} open={open} onToggle={toggle} />
      {children(() => setOverlay(true))}
      {overlay && (
        <div className={s.overlay}>
          <div className={`${s.sidebar} ${s.sidebarOverlay}`}>
            <Sidebar home={home} currentId={currentId} open onToggle={() => setOverlay(false)} />
          </div>
          <button type="button" className={s.backdrop} aria-label="Close conversations" onClick={() => setOverlay(false)} />
        </div>
      )}
    </div>
  );
}

export function TutorHomeScreen() {
  const home = useRoute<TutorHome>("local/tutor", {}, { keepPrevious: true });
  const query = useQueryParams();
  if (home.data) {
    return (
      <TutorLayout home={home.data} currentId={null}>
        {(openOverlay) => <TutorStage key="new" home={home.data} view={null} initialMode={query.get("mode")} onConversations={openOverlay} />}
      </TutorLayout>
    );
  }
  if (home.isPending) return <PageSkeleton page="tutor" />;
  return <TutorReadError error={home.error as RouteError} onRetry={() => void home.refetch()} />;
}

function ConversationReads({ id }: { id: string }) {
  const home = useRoute<TutorHome>("local/tutor", {}, { keepPrevious: true });
  const conv = useRoute<ConversationView>("local/tutor/conversation", { id }, { keepPrevious: true });
  const query = useQueryParams();
  const nav = useNav();
  const path = usePathname();
  const [quizReturn] = useState(() => {
    const quizId = query.get("quiz");
    const toolCallId = query.get("call");
    return quizId && toolCallId ? { quizId, toolCallId } : null;
  });
  useEffect(() => {
    if (quizReturn) nav.replace(path);
    // Removed once, when the screen first shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const view = conv.data && conv.data.conversation?.id === id ? conv.data : null;
  if (home.data && view) {
    return (
      <TutorLayout home={home.data} currentId={id}>
        {(openOverlay) => <TutorStage key={id} home={home.data} view={view} onConversations={openOverlay} quizReturn={quizReturn} />}
      </TutorLayout>
    );
  }
  if (home.data && !view && (conv.isPending || conv.isFetching)) {
    return (
      <TutorLayout home={home.data} currentId={id}>
        {() => (
          <section className={s.stage} aria-busy="true">
            <InlineSkeleton rows={4} label="Opening the conversation…" />
            <p className="sr-only" role="status">Opening the conversation…</p>
          </section>
        )}
      </TutorLayout>
    );
  }
  if (home.isPending || conv.isPending) return <PageSkeleton page="tutor" />;
  const error = (home.error ?? conv.error) as RouteError | null;
  if (!error) return <PageSkeleton page="tutor" />;
  return <TutorReadError error={error} onRetry={() => { void home.refetch(); void conv.refetch(); }} />;
}

export function TutorConversationScreen() {
  const { id } = useParams();
  if (!isUuid(id)) throw new NotFoundError();
  return <ConversationReads key={id} id={id} />;
}
