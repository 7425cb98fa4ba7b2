// The study hub's sections: the exams (the active one, the others to switch to), quizzes to pick
// up, the modes, the subjects table and the other ways to study.

import { Icon, type IconName } from "../../components/Icon";
import { HoverLink, Link } from "../../components/nav";
import { grouped, plural } from "../../components/format";
import { MasteryMeter } from "../common/quiz-setup";
import type { StudyOverview } from "../common/study-types";
import { activeTitle, totalQuestions } from "./logic";
import { ModeTag, RemoteCard } from "./RemoteCard";
import s from "./study.module.css";

type Exam = NonNullable<StudyOverview["exam"]>;

export function ExamsSection({ overview, exam }: { overview: StudyOverview; exam: Exam }) {
  const subjects = overview.subjects ?? [];
  const others = (overview.exams ?? []).filter((e) => e.id !== exam.id);
  const remote = overview.remote ?? [];
  const remoteBeside = others.length === 0 && remote.length > 0;
  const q = totalQuestions(overview);
  return (
    <section aria-labelledby="exams-h" className={s.section}>
      <h2 id="exams-h" className={s.sectionTitle}>
        Your exams
      </h2>
      <div className={s.examRow}>
        <div className={`card ${s.examCard}`}>
          <div className={exam.shortName.length > 5 ? `${s.cover} ${s.coverSmall}` : s.cover} aria-hidden="true">
            {exam.shortName}
          </div>
          <div className={s.examText}>
            <span className={`tag ${s.nowTag}`}>Studying now</span>
            <div className={`serif ${s.examName}`}>{exam.name}</div>
            <div className={s.examMeta}>
              {plural(subjects.length, "subject", "subjects")} · {grouped(q)} questions · Edition v{exam.major ?? 0}.{exam.minor ?? 0}
            </div>
          </div>
        </div>
        {others.length > 0 && (
          <div className={s.switchCard}>
            <div className={s.switchTitle}>Switch exam</div>
            <div className={s.switchChips}>
              {others.map((e) => (
                <Link key={e.id} href={`/study/exam/${encodeURIComponent(e.id)}`} className="chip">
                  {e.shortName}
                </Link>
              ))}
            </div>
          </div>
        )}
        {remoteBeside && <RemoteCard remote={remote} overview={overview} compact />}
      </div>
    </section>
  );
}

export function ActiveSection({ overview }: { overview: StudyOverview }) {
  const active = overview.active ?? [];
  const subjects = overview.subjects ?? [];
  if (active.length === 0) return null;
  return (
    <section aria-labelledby="active-h" className={s.section}>
      <h2 id="active-h" className={s.sectionTitle}>
        Pick up where you left off
      </h2>
      <ul className={`card ${s.list}`}>
        {active.slice(0, 5).map((a) => (
          <li key={a.id}>
            <HoverLink href={`/quiz/${encodeURIComponent(a.id)}`} className={s.listRow}>
              <ModeTag mode={a.mode} />
              <span className={s.listTitle}>{activeTitle(a, subjects)}</span>
              <span className={s.progress}>
                {a.answered}/{a.total}
              </span>
              <Icon name="chevron" size={16} className={s.chev} />
            </HoverLink>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function ModesSection({ exam }: { exam: Exam }) {
  return (
    <section aria-labelledby="modes-h" className={s.section}>
      <h2 id="modes-h" className={s.sectionTitle}>
        Choose a mode
      </h2>
      <div className={s.modes}>
        <ModeCard href="/study/practice" icon="study" kicker="STRUCTURED" title="Practice" text="Work through subjects, topics, and subtopics in order." />
        <ModeCard href="/study/random" icon="shuffle" kicker="MIXED" title="Random" text="Pull random questions from one whole subject." />
        <ModeCard href="/study/mock" icon="timer" kicker="SIMULATION" title="Mock Exam" text="A full timed exam, real-conditions. No feedback until the end." />
        {exam.pvpEnabled === true && (
          <ModeCard href="/study/duel" icon="bolt" kicker="COMPETE" title="Duel" text="Face another examinee in a live head-to-head quiz." live />
        )}
      </div>
    </section>
  );
}

export function SubjectsSection({ overview }: { overview: StudyOverview }) {
  const subjects = overview.subjects ?? [];
  return (
    <section aria-labelledby="subjects-h" className={s.section}>
      <div className={s.sectionHead}>
        <h2 id="subjects-h" className={s.sectionTitle}>
          Subjects <span className={s.count}>{subjects.length}</span>
        </h2>
        <span className={s.note}>Mastery from your answered practice questions</span>
      </div>
      <div className={`card ${s.tableCard}`}>
        <table className={s.table}>
          <thead>
            <tr>
              <th scope="col">Subject</th>
              <th scope="col" className={s.num}>Topics</th>
              <th scope="col" className={s.num}>Questions</th>
              <th scope="col">Mastery</th>
              <th scope="col">
                <span className="sr-only">Start</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {subjects.map((sub) => {
              const id = encodeURIComponent(sub.id);
              return (
                <tr key={sub.id}>
                  <th scope="row" className={s.subjectName}>
                    {sub.name}
                  </th>
                  <td className={s.num}>{sub.topics.filter((t) => t.questions > 0).length}</td>
                  <td className={s.num}>{grouped(sub.questions)}</td>
                  <td>
                    <MasteryMeter mastery={sub.mastery} started={sub.answered > 0} />
                  </td>
                  <td className={s.actions}>
                    <Link href={`/study/practice/${id}`} className="row-act" aria-label={`Practice ${sub.name}`}>
                      Practice
                    </Link>
                    <Link href={`/study/random?subject=${id}`} className="row-act" aria-label={`Random ${sub.name}`}>
                      Random
                    </Link>
                    <Link href={`/study/mock?subject=${id}`} className="row-act" aria-label={`Mock ${sub.name}`}>
                      Mock
                    </Link>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </section>
  );
}

export function MoreWays({ overview, exam }: { overview: StudyOverview; exam: Exam }) {
  const subjects = overview.subjects ?? [];
  const withHandouts = subjects.filter((sub) => sub.quickReferenceId || sub.topics.some((t) => t.subtopics.some((st) => st.handoutId)));
  return (
    <section className={s.ways} aria-label="More ways to study">
      <div className={`card ${s.wayCard}`}>
        <div className={s.wayHead}>
          <Icon name="history" /> <h2 className={s.wayTitle}>Review</h2>
        </div>
        <Link href="/review/bookmarks" className={s.wayLink}>
          <span>Bookmarks</span>
          <span className={s.wayCount}>{grouped(overview.counts?.bookmarks ?? 0)}</span>
        </Link>
        <Link href="/review/mistakes" className={s.wayLink}>
          <span>Mistakes</span>
          <span className={(overview.counts?.mistakes ?? 0) > 0 ? `${s.wayCount} ${s.alarm}` : s.wayCount}>{grouped(overview.counts?.mistakes ?? 0)}</span>
        </Link>
        <Link href="/review/history" className={s.wayLink}>
          <span>Session History</span>
          <span className={s.wayCount}>{plural(overview.counts?.sessions ?? 0, "session", "sessions")}</span>
        </Link>
      </div>
      <WayCard href="/library" icon="folder" title="Library" text="Your practice tests and flashcard decks — the same on your phone." cta="OPEN LIBRARY" />
      <WayCard href="/bayanihan" icon="community" title="Bayanihan" text={`Decks and tests shared by fellow ${exam.shortName} learners.`} cta="BROWSE" />
      {withHandouts.length > 0 && (
        <div className={`card ${s.wayCard}`}>
          <div className={s.wayHead}>
            <Icon name="handout" /> <h2 className={s.wayTitle}>Handouts</h2>
          </div>
          <p className={s.wayText}>Reading notes for every subtopic, read as a book per subject. Your highlights sync with your phone.</p>
          <div className={s.bookLinks}>
            {withHandouts.map((sub) => (
              <Link key={sub.id} href={`/handouts/book/${encodeURIComponent(sub.id)}`} className={s.bookLink}>
                {sub.name.toUpperCase()}
              </Link>
            ))}
          </div>
          <Link href="/handouts" className={s.cta}>
            BROWSE BY SUBJECT <Icon name="chevron" size={14} />
          </Link>
        </div>
      )}
    </section>
  );
}

function ModeCard({ href, icon, kicker, title, text, live }: { href: string; icon: IconName; kicker: string; title: string; text: string; live?: boolean }) {
  return (
    <Link href={href} className={s.modeCard}>
      <span className={s.modeIcon} aria-hidden="true">
        <Icon name={icon} size={22} />
      </span>
      <span className={s.modeKicker}>
        {kicker}
        {live && <span className={`pill ${s.livePill}`}>LIVE</span>}
      </span>
      <span className={`serif ${s.modeTitle}`}>{title}</span>
      <span className={s.modeText}>{text}</span>
    </Link>
  );
}

function WayCard({ href, icon, title, text, cta }: { href: string; icon: IconName; title: string; text: string; cta: string }) {
  return (
    <div className={`card ${s.wayCard}`}>
      <div className={s.wayHead}>
        <Icon name={icon} /> <h2 className={s.wayTitle}>{title}</h2>
      </div>
      <p className={s.wayText}>{text}</p>
      <Link href={href} className={s.cta}>
        {cta} <Icon name="chevron" size={14} />
      </Link>
    </div>
  );
}
