// "/study": the starting point of every quiz. "/study/exam/:id" switches the active exam.

import { useEffect, useState } from "react";
import { useParams } from "react-router";
import { Icon } from "../../components/Icon";
import { Link, useNav } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { queryClient } from "../../frame/query";
import { readRoute, useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import { ActiveSection, ExamsSection, ModesSection, MoreWays, SubjectsSection } from "./HubSections";
import { greeting } from "./logic";
import { RemoteCard } from "./RemoteCard";
import type { StudyOverview, StudyReply } from "../common/study-types";
import s from "./study.module.css";

export function StudyHubScreen() {
  const read = useRoute<StudyReply>("local/study", {});
  if (read.isPending) return <PageSkeleton page="study" />;
  if (read.isError || !read.data?.overview) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="The study overview" />;
  return <Hub overview={read.data.overview} settings={read.data.settings ?? {}} />;
}

/** Switches the active exam, whatever the outcome, and comes back to the hub. */
export function ExamSwitchScreen() {
  const { id } = useParams();
  const nav = useNav();
  useEffect(() => {
    let live = true;
    const done = () => {
      if (!live) return;
      void queryClient.invalidateQueries({ queryKey: ["local"] });
      nav.replace("/study");
    };
    if (id) readRoute("local/active-exam", { exam: id }).then(done, done);
    else done();
    return () => {
      live = false;
    };
    // Runs once per exam id.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  return <PageSkeleton page="switch-exam" />;
}

function Hub({ overview, settings }: { overview: StudyOverview; settings: Record<string, unknown> }) {
  const [hour, setHour] = useState<number | null>(null);
  useEffect(() => setHour(new Date().getHours()), []);
  const exam = overview.exam;
  if (!exam) {
    return (
      <div className={`page ${s.hub}`} data-skel-page="study">
        <div className="kicker">Study</div>
        <h1 className="serif page-title">No exams yet</h1>
        <div className={`card ${s.empty}`}>
          <p>Download an exam to this computer to study it here, even offline.</p>
          <Link href="/exams" className="btn">
            <Icon name="download" size={18} /> Exams on this computer
          </Link>
        </div>
      </div>
    );
  }
  const streak = typeof settings.currentStreak === "number" && settings.currentStreak > 0 ? settings.currentStreak : 0;
  const others = (overview.exams ?? []).filter((e) => e.id !== exam.id);
  const remote = overview.remote ?? [];
  // With no other exam to switch to, the quizzes of other devices sit beside the exam card.
  const remoteBeside = others.length === 0 && remote.length > 0;

  return (
    <div className={`page ${s.hub}`} data-skel-page="study">
      <header className={s.head}>
        <div>
          <div className="kicker">Study</div>
          <h1 className="serif page-title">{greeting(hour)}</h1>
        </div>
        {streak > 0 && (
          <span className={`pill ${s.streak}`}>
            <Icon name="bolt" size={15} fill /> {streak}-day streak
          </span>
        )}
      </header>
      <ExamsSection overview={overview} exam={exam} />
      <ActiveSection overview={overview} />
      {remote.length > 0 && !remoteBeside && (
        <section aria-labelledby="remote-h" className={s.section}>
          <RemoteCard remote={remote} overview={overview} />
        </section>
      )}
      <ModesSection exam={exam} />
      <SubjectsSection overview={overview} />
      <MoreWays overview={overview} exam={exam} />
    </div>
  );
}
