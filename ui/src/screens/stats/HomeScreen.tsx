// "/": today's figures, the 17-week heatmap and the quote of the day.

import { StatTile } from "../../components/StatTile";
import { Link } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import { Heatmap, type HeatCell } from "./charts";
import s from "./stats.module.css";

interface HomeReply {
  home: {
    exam: { id: string; name: string; shortName: string } | null;
    today: string;
    todayCount: number;
    dailyGoal: number;
    currentStreak: number;
    longestStreak: number;
    targetExamDate: string | null;
    heatmap: HeatCell[];
    bankSize: number;
    answered: number;
    flashcardsDue: number;
    quote: { text: string; author: string };
  };
  settings: Record<string, unknown>;
  setupDone: boolean;
}

export function HomeScreen() {
  const read = useRoute<HomeReply>("local/home", {});
  if (read.isPending) return <PageSkeleton page="home" />;
  if (read.isError || !read.data?.home) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Today's figures" />;
  const h = read.data.home;
  const heatmap = Array.isArray(h.heatmap) ? h.heatmap : [];
  const quote = h.quote ?? { text: "", author: "" };
  const days = (n: number) => `${n} day${n === 1 ? "" : "s"}`;
  return (
    <div className="page" data-skel-page="home" data-testid="home-screen">
      <div className="kicker">Home</div>
      <h1 className="serif page-title">Today{h.exam ? ` · ${h.exam.shortName}` : ""}</h1>
      <div className={s.tiles}>
        <StatTile value={`${h.todayCount} / ${h.dailyGoal}`} label="Questions today" />
        <StatTile value={days(h.currentStreak)} label="Current streak" />
        <StatTile value={days(h.longestStreak)} label="Longest streak" />
        <StatTile value={`${h.answered}`} label={`Answers · bank of ${h.bankSize}`} />
        <StatTile value={`${h.flashcardsDue}`} label="Flashcards due" />
      </div>
      <div className={s.grid}>
        <section className={`card ${s.section}`}>
          <h2>Activity</h2>
          <Heatmap cells={heatmap} />
          {h.targetExamDate && <p className={s.muted}>Exam date: {h.targetExamDate}</p>}
        </section>
        <section className={`card ${s.section}`}>
          <h2>Quote of the day</h2>
          {quote.text && <p className={s.quote}>“{quote.text}”</p>}
          {quote.author && <p className={s.muted}>— {quote.author}</p>}
          <div className={s.row}>
            <Link href="/study" className="btn">Study</Link>
            <Link href="/analytics" className="btn">Your progress</Link>
            <Link href="/review/history" className="btn">History</Link>
          </div>
        </section>
      </div>
    </div>
  );
}
