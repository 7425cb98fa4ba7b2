// The analytics screen's progress beyond questions: the guided path through the curriculum and
// the reading of handouts.

import { Icon } from "../../components/Icon";
import { list, num, type Guided, type Reading } from "./analyticsReply";
import { dueLabel, readingBar, readingLine, shareColor } from "./logic";
import s from "./analytics.module.css";

export function GuidedPath({ g }: { g: Guided }) {
  const pct = Math.round(num(g.completion) * 100);
  const subjects = list<{ name: string; covered: number; total: number }>(g.subjects);
  return (
    <section className={`card ${s.card}`} aria-labelledby="guided-h">
      <div className={s.cardHead}>
        <h2 id="guided-h" className={s.cardTitle}>Guided Path</h2>
        <span className="kicker">
          {g.coveredTotal}/{g.totalTopics} COVERED
        </span>
      </div>
      <div className={subjects.length ? s.guided : undefined}>
        <div className={s.guidedMain}>
          <span className="kicker">CURRICULUM COVERED</span>
          <p className={`serif ${s.bigFigure}`}>{pct}%</p>
          <div className={s.bar}>
            <span className={s.barFill} style={{ width: `${pct}%`, background: "var(--accent)" }} />
          </div>
          <p className={s.text}>
            {g.coveredTotal} of {g.totalTopics} topics covered
          </p>
          <div className={s.tiles}>
            {(
              [
                [g.mastered, "MASTERED"],
                [g.needsReview, "NEEDS REVIEW"],
                [g.covered, "UNVERIFIED"],
              ] as const
            ).map(([n, label]) => (
              <div key={label} className={s.tile}>
                <span className={`serif ${s.tileValue}`}>{n}</span>
                <span className="kicker">{label}</span>
              </div>
            ))}
          </div>
          {typeof g.nextReviewAt === "number" && (
            <p className={s.text}>
              Next review <strong>{dueLabel(g.nextReviewAt, new Date())}</strong>
            </p>
          )}
        </div>
        {subjects.length > 0 && (
          <ul className={s.lines} aria-label="Guided path by subject">
            {subjects.map((x, i) => (
              <li key={`${x.name}-${i}`} className={s.line}>
                <span className={s.name}>{x.name}</span>
                <span className={s.seen}>
                  {x.covered}/{x.total}
                </span>
                <span className={s.thinBar}>
                  <span style={{ width: `${x.total > 0 ? (100 * x.covered) / x.total : 0}%`, background: "var(--gold)" }} />
                </span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}

export function ReadingCard({ r }: { r: Reading }) {
  const o = r.overall;
  const share = o.handouts > 0 ? o.finished / o.handouts : 0;
  const color = shareColor(share);
  const withHandouts = list<{ id: string; handouts: number; finished: number }>(r.subjects).filter((x) => x.handouts > 0);
  return (
    <section className={`card ${s.card}`} aria-labelledby="reading-h">
      <div className={s.cardHead}>
        <h2 id="reading-h" className={s.cardTitle}>Reading</h2>
        <span className="kicker">
          {o.finished}/{o.handouts} READ
        </span>
      </div>
      <div className={s.cardHead}>
        <span className="kicker">HANDOUTS READ</span>
        {/* Nothing read yet: the figure in the muted ink; the faint "none" colour is for bars. */}
        <em className={`serif ${s.readFigure}`} style={{ color: share > 0 ? color : "var(--ink3)" }}>
          {o.finished}/{o.handouts}
        </em>
      </div>
      <div className={s.bar}>
        <span className={s.barFill} style={{ width: `${readingBar(share) * 100}%`, background: color }} />
      </div>
      <p className={s.text}>{readingLine(o.handouts, o.started, o.finished)}</p>
      {withHandouts.length > 1 && (
        <ul className={s.lines} aria-label="Reading by subject">
          {withHandouts.map((x) => {
            const sh = x.finished / x.handouts;
            return (
              <li key={x.id} className={s.line}>
                <span className={s.name}>{r.subjectNames?.[x.id] ?? ""}</span>
                <span className={s.seen}>
                  {x.finished}/{x.handouts}
                </span>
                <span className={s.thinBar}>
                  <span style={{ width: `${readingBar(sh) * 100}%`, background: shareColor(sh) }} />
                </span>
              </li>
            );
          })}
        </ul>
      )}
      {r.lastReadLabel && (
        <p className={s.lastRead}>
          <Icon name="handout" size={16} /> Last read <strong>{r.lastReadLabel}</strong>
        </p>
      )}
    </section>
  );
}
