// "/": the greeting, the exam countdown and today's goal (both editable in place), flashcards
// waiting, the streak, the questions answered, seventeen weeks of activity and the day's quote.
// A device that has not finished the setup (and no device set a goal or a date) goes to "/setup".

import { useEffect, useState } from "react";
import { Navigate } from "react-router";
import { storedDay } from "../../components/dates";
import { Icon } from "../../components/Icon";
import { Link } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { displayName, useAccount } from "../../frame/account";
import { useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import { ActivityHeatmap } from "./ActivityHeatmap";
import { DailyGoalCard } from "./DailyGoalCard";
import { ExamCountdown } from "./ExamCountdown";
import { grouped } from "../../components/format";
import { dueLine, greetingWord, streakPhrase, type HeatCell } from "./logic";
import s from "./home.module.css";

interface HomeReply {
  home: {
    exam: { id: string; name: string } | null;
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
  settings?: Record<string, unknown>;
  setupDone?: boolean;
}

const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

export function HomeScreen() {
  const read = useRoute<HomeReply>("local/home", {});
  const account = useAccount();
  if (read.isPending) return <PageSkeleton page="home" />;
  if (read.isError || !read.data) return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Today's figures" />;
  // The wizard is the first thing a new user sees; the home content never shows before it. A
  // cached "not done" is read again first: the wizard itself comes back here once it is done.
  if (read.data.setupDone === false) return read.isFetching ? <PageSkeleton page="home" /> : <Navigate to="/setup" replace />;
  const h = read.data.home ?? ({} as HomeReply["home"]);
  const settings = read.data.settings ?? {};
  const override = typeof settings.displayNameOverride === "string" ? settings.displayNameOverride.trim() : "";
  const name = override || displayName(account.data?.user);
  // A stored date may come from another device: one that names no calendar day is no date.
  const date = storedDay(typeof settings.targetExamDate === "string" ? settings.targetExamDate : h.targetExamDate);
  const current = num(h.currentStreak);
  const due = num(h.flashcardsDue);
  const answered = num(h.answered);
  const quote = h.quote ?? { text: "", author: "" };
  return (
    <div className={`page ${s.page}`} data-skel-page="home">
      <Greeting name={name} examName={h.exam?.name ?? null} />
      <div className={s.row}>
        <ExamCountdown date={date} />
        <DailyGoalCard goal={num(h.dailyGoal, 20)} done={num(h.todayCount)} />
      </div>
      {due > 0 && (
        <section className={s.banner} aria-labelledby="due-h">
          <Icon name="cards" size={22} />
          <div className={s.bannerText}>
            <h2 id="due-h" className={s.bannerTitle}>Flashcards due</h2>
            <p className={s.bannerLine}>{dueLine(due)}</p>
          </div>
          <Link href="/flashcards/review" className="btn">
            Review
          </Link>
        </section>
      )}
      <div className={s.triple}>
        <section className={`card ${s.figureCard}`} aria-labelledby="streak-h">
          <h2 id="streak-h" className="kicker">Streak</h2>
          <p className={s.figure}>
            <span className={`serif ${s.big}`}>{grouped(current)}</span> {current === 1 ? "day" : "days"}
          </p>
          <p className={s.figureNote}>{streakPhrase(current, num(h.longestStreak))}</p>
        </section>
        <section className={`card ${s.figureCard}`} aria-labelledby="answered-h">
          <h2 id="answered-h" className="kicker">Answered</h2>
          <p className={s.figure}>
            <span className={`serif ${s.big}`}>{grouped(answered)}</span> {answered === 1 ? "question" : "questions"}
          </p>
        </section>
        <ActivityHeatmap cells={Array.isArray(h.heatmap) ? h.heatmap : []} bankSize={num(h.bankSize)} />
      </div>
      <figure className={s.quote}>
        <figcaption className="kicker">Quote of the day</figcaption>
        <blockquote className={`serif ${s.quoteText}`}>“{quote.text}”</blockquote>
        <p className={s.quoteAuthor}>{quote.author}</p>
      </figure>
    </div>
  );
}

/** Today's date line and the greeting by the hour, once mounted (the page may be prerendered). */
export function Greeting({ name, examName }: { name: string; examName: string | null }) {
  const [now, setNow] = useState<Date | null>(null);
  useEffect(() => setNow(new Date()), []);
  const dateLine = now ? now.toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric" }) : "";
  return (
    <header className={s.greeting}>
      <p className={s.dateLine}>{dateLine}</p>
      <h1 className={`serif page-title ${s.hello}`}>
        {greetingWord(now ? now.getHours() : null)}, <em>{name}</em>.
      </h1>
      {examName && <span className={`tag ${s.examChip}`}>{examName}</span>}
    </header>
  );
}
