// The subjects of the analytics screen: where to focus (subjects weakest first, each opening to
// its topics) and the readiness profile drawn as a radar.

import { useState } from "react";
import { Icon } from "../../components/Icon";
import { list, type Subject, type Topic } from "./analyticsReply";
import { MasteryBar, RadarChart } from "./charts";
import { two } from "../../components/format";
import { profileOrder } from "./logic";
import s from "./analytics.module.css";

export function Focus({ subjects }: { subjects: Subject[] }) {
  const [open, setOpen] = useState<Set<string>>(new Set());
  const toggle = (id: string) =>
    setOpen((o) => {
      const next = new Set(o);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  return (
    <section className={`card ${s.card}`} aria-labelledby="focus-h">
      <div className={s.cardHead}>
        <h2 id="focus-h" className={s.cardTitle}>Where to focus</h2>
        <span className="kicker">
          {subjects.length} {subjects.length === 1 ? "SUBJECT" : "SUBJECTS"}
        </span>
      </div>
      <div className={`${s.focusRow} ${s.focusHead}`}>
        <span>NO.</span>
        <span>SUBJECT / TOPIC</span>
        <span>SEEN</span>
        <span>MASTERY</span>
      </div>
      <ul className={s.focus} aria-label="Subjects">
        {subjects.map((sub, i) => {
          const isOpen = open.has(sub.subjectId);
          const panel = `focus-topics-${i}`;
          return (
            <li key={sub.subjectId || i} className={s.focusGroup}>
              <button type="button" className={`${s.focusRow} ${s.focusSubject}`} aria-expanded={isOpen} aria-controls={panel} onClick={() => toggle(sub.subjectId)}>
                <span className={s.no}>{two(i + 1)}</span>
                <span className={s.name}>
                  <Icon name="chevron" size={14} className={isOpen ? `${s.chev} ${s.chevOpen}` : s.chev} />
                  {sub.subjectName}
                </span>
                <span className={s.seen}>{sub.answeredDistinct > 0 ? sub.answeredDistinct : "—"}</span>
                <MasteryBar pct={sub.score} hasData={sub.answeredDistinct > 0} />
              </button>
              {isOpen && (
                <ul id={panel} className={s.focus} aria-label={`Topics of ${sub.subjectName}`}>
                  {list<Topic>(sub.topics).map((t) => (
                    <li key={t.topicId} className={`${s.focusRow} ${s.focusTopic}`}>
                      <span />
                      <span className={s.name}>{t.topicName}</span>
                      <span className={s.seen}>{t.answeredDistinct > 0 ? t.answeredDistinct : "—"}</span>
                      <MasteryBar pct={t.score} hasData={t.answeredDistinct > 0} />
                    </li>
                  ))}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

export function Profile({ subjects, radar, passing }: { subjects: Subject[]; radar: Subject[]; passing: number }) {
  return (
    <section className={`card ${s.card}`} aria-labelledby="profile-h">
      <div className={s.cardHead}>
        <h2 id="profile-h" className={s.cardTitle}>Readiness Profile</h2>
        <span className="kicker">
          {subjects.length}/{radar.length} SUBJECTS
        </span>
      </div>
      {radar.length >= 3 ? (
        <div className={s.profile}>
          <RadarChart subjects={radar} passing={passing} />
          <ol className={s.profileList} aria-label="Subjects, weakest first">
            {profileOrder(radar).map(({ n, s: sub }) => {
              const has = sub.answeredDistinct > 0;
              return (
                <li key={sub.subjectId || n} className={has ? s.profileLine : `${s.profileLine} ${s.noData}`}>
                  <span className={s.profileNo}>{n}</span>
                  <span className={s.name}>{sub.subjectName}</span>
                  <span className={s.seen}>{has ? `${Math.round(sub.score)}%` : "—"}</span>
                </li>
              );
            })}
          </ol>
        </div>
      ) : (
        <p className={s.text}>The profile draws once your exam has three or more subjects.</p>
      )}
    </section>
  );
}
