// The running quiz: one question at a time, picks saved at once, verdicts after each question
// or at the end, flags, bookmarks, reports, the countdown of timed quizzes, and submission.
// The runner keeps its own copy of the view and changes it optimistically.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ConfirmDialog, Dialog, ReportDialog } from "../../components/dialogs";
import { plural, two } from "../../components/format";
import { Icon, type IconName } from "../../components/Icon";
import { Link } from "../../components/nav";
import { useToast } from "../../components/toast";
import {
  AnswerLine,
  OptionButton,
  OptionGroup,
  QuestionStem,
  SelectHint,
  WhyPanel,
  isMulti,
  optionScore,
  rovingTabIndex,
  togglePick,
  verdictText,
  verdictTone,
} from "../../components/question";
import { isUrgent, timerLabel, timerText, typingTarget } from "../../components/question/runner";
import { callRoute, type CallResult } from "../../frame/route";
import {
  backPath,
  countdownAnnouncement,
  eachNote,
  isAnswered,
  itemLimit,
  localTimeZone,
  multiScoreLine,
  optionStates,
  picksComplete,
  quizKicker,
  keyboardFocusedControl,
} from "./logic";
import { AskTutorButton, HandoutLink } from "../common/question-extras";
import type { QuizItem, QuizView } from "./types";
import s from "../../components/question/runner.module.css";

type Overlay = null | "report" | "finish" | "leave" | "moved" | "timeup";

/** Loads a path as a new page (leaving keeps nothing of the runner in memory). */
function loadPage(href: string) {
  window.location.assign(href);
}

/** A callback whose identity never changes but which always runs the latest function. */
function useStable<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const ref = useRef(fn);
  useLayoutEffect(() => {
    ref.current = fn;
  });
  return useCallback((...args: A) => ref.current(...args), []);
}

export function QuizRunner({ view, onFinished }: { view: QuizView; onFinished: (finished: QuizView) => void }) {
  const toast = useToast();
  const total = view.items.length;
  const each = view.reveal === "each";
  const mock = view.mode === "mock";
  const timed = view.remainingMs != null;
  const back = backPath(view);

  const [items, setItems] = useState<QuizItem[]>(() => view.items.map((it, i) => ({ ...it, index: i })));
  const [picks, setPicks] = useState<string[][]>(() => view.items.map((it) => (Array.isArray(it.picks) ? it.picks : [])));
  const [index, setIndex] = useState(() => Math.min(Math.max(0, view.currentIndex | 0), Math.max(0, total - 1)));
  const [flagged, setFlagged] = useState(() => new Set(view.flagged));
  const [bookmarked, setBookmarked] = useState(() => new Set(view.bookmarked));
  const [reported, setReported] = useState(() => new Set<string>());
  const [busy, setBusy] = useState<null | "submit" | "finish" | "report">(null);
  const [overlay, setOverlay] = useState<Overlay>(view.moved ? "moved" : null);
  const [deadline] = useState(() => (timed ? Date.now() + (view.remainingMs as number) : null));

  const item = items[index];
  const itemPicks = picks[index] ?? [];
  const answered = items.reduce((n, it, i) => n + (isAnswered(it, picks[i]) ? 1 : 0), 0);
  const blank = total - answered;
  const overlayRef = useRef(overlay);
  overlayRef.current = overlay;

  // ---------------------------------------------------------------- saving

  const handleSaveError = useStable((r: Extract<CallResult, { ok: false }>) => {
    if (r.error === "time_up") {
      if (overlayRef.current !== "moved") setOverlay("timeup");
    } else if (r.error === "moved") {
      setOverlay("moved");
    } else if (r.error === "not_found") {
      window.location.reload();
    } else {
      toast.failed(r.error);
    }
  });

  // Pick saves of one quiz go out one after another, so the last change is the one stored.
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  const saveAnswer = useStable((body: Record<string, unknown>, quiet = false) => {
    chain.current = chain.current.then(async () => {
      const r = await callRoute("/api/vexa/quiz/answer", { id: view.id, ...body });
      if (!r.ok && !quiet) handleSaveError(r);
    });
  });

  // ---------------------------------------------------------------- focus

  const questionRef = useRef<HTMLDivElement>(null);
  const advanceRef = useRef<HTMLButtonElement>(null);
  const focusNext = useRef<"question" | "advance" | null>(null);
  // After the paint: moving the focus makes the browser lay the page out at once, which must not
  // hold back the frame that shows the answer. A key pressed in between still works: Enter and
  // the arrows are handled on the document.
  useEffect(() => {
    const target = focusNext.current;
    focusNext.current = null;
    if (target === "question") questionRef.current?.focus({ preventScroll: true });
    if (target === "advance") advanceRef.current?.focus({ preventScroll: true });
  });

  // ---------------------------------------------------------------- actions

  const blocked = overlay === "moved";

  const pick = useStable((optionId: string) => {
    if (!item || item.revealed || busy || blocked) return;
    const next = togglePick(itemPicks, optionId, item.type, itemLimit(item));
    if (next === itemPicks) return;
    const list = [...next];
    setPicks((all) => all.map((p, i) => (i === index ? list : p)));
    if (!each) saveAnswer({ index, picks: list });
  });

  const pickNumber = useStable((n: number) => {
    const option = item?.options[n];
    if (option) pick(option.id);
  });

  const clear = useStable(() => {
    if (!item || item.revealed || busy || blocked || itemPicks.length === 0) return;
    setPicks((all) => all.map((p, i) => (i === index ? [] : p)));
    saveAnswer({ index, picks: [] });
  });

  const go = useStable((to: number) => {
    if (blocked || to < 0 || to >= total || to === index) return;
    setIndex(to);
    focusNext.current = "question";
    saveAnswer({ index: to, current: to }, true);
  });

  const submit = useStable(async () => {
    if (!each || !item || item.revealed || busy || blocked || !picksComplete(item, itemPicks)) return;
    setBusy("submit");
    const r = await callRoute<{ item?: QuizItem | null }>("/api/vexa/quiz/answer", { id: view.id, index, picks: itemPicks, submit: true });
    setBusy(null);
    if (!r.ok) {
      handleSaveError(r);
      return;
    }
    const got = r.data.item;
    if (got && typeof got === "object") {
      const at = index;
      setItems((all) => all.map((it, i) => (i === at ? { ...got, index: at } : it)));
      if (Array.isArray(got.picks)) {
        const gotPicks = got.picks;
        setPicks((all) => all.map((p, i) => (i === at ? gotPicks : p)));
      }
      focusNext.current = "advance";
    }
  });

  const finish = useStable(async () => {
    if (busy === "finish") return;
    setBusy("finish");
    const tz = localTimeZone();
    const r = await callRoute<QuizView>("/api/vexa/quiz/finish", tz ? { id: view.id, tz } : { id: view.id });
    setBusy(null);
    if (r.ok) {
      setOverlay(null);
      onFinished(r.data);
      return;
    }
    if (r.error === "moved") setOverlay("moved");
    else if (r.error === "not_found") toast("This quiz is no longer available.", "bad");
    else toast.failed(r.error);
  });

  /** The last item's button: finishes at once when nothing is blank, else asks first. */
  const finishOrAsk = useStable(() => {
    if (blank > 0 || !each) setOverlay("finish");
    else void finish();
  });

  const toggleFlag = useStable(() => {
    if (blocked) return;
    const on = !flagged.has(index);
    setFlagged((set) => {
      const next = new Set(set);
      if (on) next.add(index);
      else next.delete(index);
      return next;
    });
    saveAnswer({ index, flagged: on });
  });

  const toggleBookmark = useStable(async () => {
    if (!item) return;
    const qid = item.id;
    const on = !bookmarked.has(qid);
    const flip = (value: boolean) =>
      setBookmarked((set) => {
        const next = new Set(set);
        if (value) next.add(qid);
        else next.delete(qid);
        return next;
      });
    flip(on);
    const r = await callRoute("/api/vexa/bookmark", { questionId: qid, on });
    if (r.ok) {
      toast(on ? "Bookmarked." : "Bookmark removed.");
    } else {
      flip(!on);
      toast.failed(r.error);
    }
  });

  const sendReport = useStable(async (reason: string, comment: string) => {
    if (!item) return;
    setBusy("report");
    const body: Record<string, unknown> = {
      questionId: item.id,
      examId: view.exam.id,
      contentVersion: view.contentVersion,
      reason,
      comment,
      selectedOptionIds: itemPicks,
    };
    if (item.key) body.wasCorrect = item.key.fullMarks;
    const r = await callRoute<{ queued?: boolean }>("/api/vexa/report", body);
    setBusy(null);
    if (r.ok) {
      setReported((set) => new Set(set).add(item.id));
      setOverlay(null);
      toast(r.data.queued === true ? "Report saved. It's sent when you're back online." : "Report sent. Thank you.");
    } else if (r.status === 429) {
      toast("You've sent a lot of reports today. Try again tomorrow.", "bad");
    } else {
      toast.failed(r.error);
    }
  });

  // ---------------------------------------------------------------- countdown

  const timeUp = useStable(() => {
    if (overlayRef.current !== "moved" && overlayRef.current !== "timeup") setOverlay("timeup");
  });

  // ---------------------------------------------------------------- keyboard

  // The control the last pointer press landed on: it keeps the focus after a click, but Enter is
  // still the quiz's (see keyboardFocusedControl). A Tab hands the focus to the keyboard again.
  const clicked = useRef<Element | null>(null);
  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      clicked.current = e.target instanceof Element ? e.target.closest("button, a") : null;
    };
    const onTab = (e: KeyboardEvent) => {
      if (e.key === "Tab") clicked.current = null;
    };
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("keydown", onTab, true);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("keydown", onTab, true);
    };
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (overlayRef.current !== null || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
      const active = document.activeElement;
      if (typingTarget(active)) return;
      if (e.key >= "1" && e.key <= "9" && e.key.length === 1) {
        e.preventDefault();
        pickNumber(Number(e.key) - 1);
      } else if (e.key === "Enter") {
        if (!each || keyboardFocusedControl(active, clicked.current)) return;
        const current = items[index];
        if (!current) return;
        e.preventDefault();
        if (!current.revealed) void submit();
        else if (index < total - 1) go(index + 1);
      } else if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
        e.preventDefault();
        go(index + (e.key === "ArrowRight" ? 1 : -1));
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [each, items, index, total, go, pickNumber, submit]);

  if (!item) return null;

  // ---------------------------------------------------------------- render

  const labelStyle = view.exam.labelStyle;
  const multi = isMulti(item.type);
  const states = optionStates(item, itemPicks);
  const keys = item.key ? item.key.correctIds.length : item.type === "select_n" ? item.selectCount ?? 0 : 0;
  const pickedIndexes = item.options.flatMap((o, i) => (itemPicks.includes(o.id) ? [i] : []));
  const limitReached = multi && itemPicks.length >= itemLimit(item);
  const isLast = index === total - 1;
  const where = item.subtopic || item.topic;

  const options = (
    <div className={s.choices}>
      {multi ? (
        <SelectHint type={item.type} selectCount={item.selectCount} keys={keys} picks={itemPicks.length} />
      ) : (
        <div className="kicker">PICK ONE</div>
      )}
      <OptionGroup multi={multi}>
        {item.options.map((o, i) => {
          const picked = itemPicks.includes(o.id);
          return (
            <MemoOption
              key={o.id}
              index={i}
              labelStyle={labelStyle}
              text={o.text}
              images={o.images}
              state={states[i]}
              multi={multi}
              checked={picked}
              score={item.revealed && item.key ? optionScore(item.type, item.key.correctIds.includes(o.id), picked) : null}
              disabled={item.revealed || blocked || (limitReached && !picked)}
              tabIndex={rovingTabIndex(multi, i, pickedIndexes)}
              onPick={pick}
              id={o.id}
            />
          );
        })}
      </OptionGroup>
    </div>
  );

  const header = (
    <header className={s.header}>
      {each ? (
        <Link href={back} className={s.close} aria-label="Leave this drill (it stays saved)" title="Leave this drill (it stays saved)">
          <Icon name="close" size={18} />
        </Link>
      ) : (
        <button type="button" className={s.close} aria-label="Leave this quiz" title="Leave this quiz" onClick={() => setOverlay("leave")}>
          <Icon name="close" size={18} />
        </button>
      )}
      <div className={s.heading}>
        <div className="kicker">{quizKicker(view)}</div>
        <div className={s.position}>
          <span className={s.count}>
            <strong>{two(index + 1)}</strong> / {total}
          </span>
          {where && <span className={s.where}>{where}</span>}
          {flagged.size > 0 && <span className={s.flagCount}>{flagged.size} flagged</span>}
        </div>
      </div>
      {deadline !== null && <Countdown deadline={deadline} onTimeUp={timeUp} />}
      <div className={s.tools} role="toolbar" aria-label="Question tools">
        <Tool icon="flag" on={flagged.has(index)} label={flagged.has(index) ? "Flagged" : "Flag"} onClick={toggleFlag} disabled={blocked} />
        <Tool icon="bookmark" on={bookmarked.has(item.id)} label={bookmarked.has(item.id) ? "Bookmarked" : "Bookmark"} onClick={() => void toggleBookmark()} />
        <Tool
          icon="report"
          on={reported.has(item.id)}
          label={reported.has(item.id) ? "Reported" : "Report"}
          onClick={() => setOverlay("report")}
          disabled={reported.has(item.id)}
        />
      </div>
    </header>
  );

  const question = (
    <div ref={questionRef} tabIndex={-1} className={s.question} aria-label={`Question ${index + 1} of ${total}`} role="group">
      <MemoStem text={item.stem} images={item.stemImages} />
    </div>
  );

  let body: ReactNode;
  if (each) {
    const key = item.revealed ? item.key : undefined;
    body = (
      <>
        <Strip items={items} index={index} flagged={flagged} onGo={go} />
        <div className={s.split}>
          <section className={s.pane} aria-label="Question">
            {question}
            {key && (
              <WhyPanel
                verdict={verdictText(key.earned, key.possible, key.fullMarks)}
                verdictTone={verdictTone(key)}
                answerLine={<AnswerLine options={item.options} correctIds={key.correctIds} labelStyle={labelStyle} />}
                scoreLine={multiScoreLine(item)}
                explanation={key.explanation}
                images={key.explanationImages}
              >
                <HandoutLink handoutId={key.handoutId} subtopic={item.subtopic} />
                {!view.guided && <AskTutorButton ask={{ source: "quiz", quizId: view.id, index }} />}
              </WhyPanel>
            )}
          </section>
          <section className={s.pane} aria-label="Choices">
            {options}
            <p className={s.note} aria-live="polite">
              {eachNote(item, itemPicks, labelStyle)}
            </p>
            <div className={s.buttons}>
              {index > 0 && (
                <button type="button" className="btn-ghost" onClick={() => go(index - 1)} disabled={blocked}>
                  Previous
                </button>
              )}
              {!item.revealed ? (
                <button type="button" className="btn" onClick={() => void submit()} disabled={blocked || busy !== null || !picksComplete(item, itemPicks)}>
                  {busy === "submit" ? "Checking…" : "Submit answer"}
                </button>
              ) : isLast ? (
                <button ref={advanceRef} type="button" className="btn" onClick={finishOrAsk} disabled={blocked || busy === "finish"}>
                  {busy === "finish" ? "Finishing…" : "Finish · See verdict"}
                </button>
              ) : (
                <button ref={advanceRef} type="button" className="btn" onClick={() => go(index + 1)} disabled={blocked}>
                  Next question
                </button>
              )}
            </div>
          </section>
        </div>
      </>
    );
  } else {
    body = (
      <div className={s.endLayout}>
        <section className={s.column} aria-label="Question">
          {question}
          {options}
          {itemPicks.length > 0 && (
            <button type="button" className={`btn-ghost btn-sm ${s.clear}`} onClick={clear} disabled={blocked}>
              Clear my answer
            </button>
          )}
          <div className={s.footer}>
            <button type="button" className="btn-ghost" onClick={() => go(index - 1)} disabled={index === 0 || blocked}>
              Previous
            </button>
            <span className={s.footerNote}>
              {blank} blank · {flagged.size} flagged
            </span>
            {isLast ? (
              <button type="button" className="btn" onClick={() => setOverlay("finish")} disabled={blocked}>
                Review &amp; submit
              </button>
            ) : (
              <button type="button" className="btn" onClick={() => go(index + 1)} disabled={blocked}>
                Next
              </button>
            )}
          </div>
        </section>
        <Rail items={items} picks={picks} index={index} flagged={flagged} answered={answered} blank={blank} mock={mock} onGo={go} onSubmit={() => setOverlay("finish")} disabled={blocked} />
      </div>
    );
  }

  return (
    <div className={s.runner} data-skel-page="quiz" data-layout={each ? "each" : "end"}>
      {header}
      {body}
      {overlay === "report" && (
        <ReportDialog busy={busy === "report"} onSubmit={(reason, details) => void sendReport(reason, details)} onClose={() => setOverlay(null)} />
      )}
      {overlay === "finish" && (
        <ConfirmDialog
          title={blank > 0 ? `Submit with ${blank} blank?` : mock ? "Submit your exam?" : "Finish this drill?"}
          message={
            blank > 0
              ? `You have ${plural(blank, "question", "questions")} still blank. They will be marked wrong.`
              : "You have answered every question. Submitting ends the quiz and reveals your verdict."
          }
          confirmLabel="Submit"
          busy={busy === "finish"}
          onConfirm={() => void finish()}
          onClose={() => setOverlay(null)}
        />
      )}
      {overlay === "leave" && (
        <ConfirmDialog
          title="Leave this quiz?"
          message={timed ? "Your answers are saved and you can resume from Study — but the timer keeps running." : "Your answers are saved. Resume it any time from Study."}
          confirmLabel="Leave"
          onConfirm={() => loadPage(back)}
          onClose={() => setOverlay(null)}
        />
      )}
      {overlay === "moved" && <MovedDialog href={back} />}
      {overlay === "timeup" && (
        <Dialog
          title="Time's up"
          lede="The exam is over. Your answers so far are submitted as they stand."
          busy
          onClose={() => {}}
          actions={
            <button type="button" className="btn" onClick={() => void finish()} disabled={busy === "finish"}>
              {busy === "finish" ? "Submitting…" : "See verdict"}
            </button>
          }
        />
      )}
    </div>
  );
}

/**
 * The countdown of a timed quiz: ticks once a second on its own (the rest of the screen does
 * not re-render with it), speaks a few calm reminders, and reports when time is up.
 */
function Countdown({ deadline, onTimeUp }: { deadline: number; onTimeUp: () => void }) {
  const [now, setNow] = useState(() => Date.now());
  const [spoken, setSpoken] = useState("");
  const remaining = Math.max(0, deadline - now);
  const last = useRef(remaining);
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  useEffect(() => {
    const say = countdownAnnouncement(last.current, remaining);
    last.current = remaining;
    if (say) setSpoken(say);
    if (remaining <= 0) onTimeUp();
  }, [remaining, onTimeUp]);
  return (
    <>
      <div className={isUrgent(remaining) ? `${s.timer} ${s.urgent}` : s.timer} role="timer" aria-label={timerLabel(remaining)}>
        <Icon name="timer" size={17} />
        <span aria-hidden="true">{timerText(remaining)}</span>
      </div>
      <span className="sr-only" role="status" aria-live="polite">
        {spoken}
      </span>
    </>
  );
}

/** The dialog of a quiz taken up on another device: no close, one way back. */
export function MovedDialog({ href }: { href: string }) {
  return (
    <Dialog
      title="Continued on another device"
      lede="You picked this quiz up on another device, so it can't take answers here. Carry on there, or start a new one from Study."
      busy
      onClose={() => {}}
      actions={
        <button type="button" className="btn" onClick={() => loadPage(href)}>
          Back to Study
        </button>
      }
    />
  );
}

function Tool({ icon, on, label, onClick, disabled }: { icon: IconName; on: boolean; label: string; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" className={on ? `${s.tool} ${s.toolOn}` : s.tool} aria-pressed={icon === "report" ? undefined : on} onClick={onClick} disabled={disabled}>
      <Icon name={icon} size={17} fill={on && icon === "bookmark"} />
      <span>{label}</span>
    </button>
  );
}

const MemoStem = memo(QuestionStem);

interface MemoOptionProps {
  id: string;
  index: number;
  labelStyle: string;
  text: string;
  images?: string[];
  state: ReturnType<typeof optionStates>[number];
  multi: boolean;
  checked: boolean;
  score: string | null;
  disabled: boolean;
  tabIndex?: number;
  onPick: (id: string) => void;
}

const MemoOption = memo(function MemoOption({ id, onPick, ...rest }: MemoOptionProps) {
  return <OptionButton {...rest} onClick={() => onPick(id)} />;
});

function segmentClass(it: QuizItem, current: boolean): string {
  if (it.revealed && it.key) return it.key.fullMarks ? s.segRight : it.key.earned > 0 ? s.segPart : s.segWrong;
  return current ? s.segCurrent : "";
}

const Segment = memo(function Segment({ i, cls, flag, current, onGo }: { i: number; cls: string; flag: boolean; current: boolean; onGo: (i: number) => void }) {
  return (
    <button
      type="button"
      tabIndex={-1}
      className={`${s.seg} ${cls} ${flag ? s.segFlag : ""}`}
      aria-label={`Question ${i + 1}`}
      aria-current={current ? "step" : undefined}
      onClick={() => onGo(i)}
    />
  );
});

const Strip = memo(function Strip({ items, index, flagged, onGo }: { items: QuizItem[]; index: number; flagged: Set<number>; onGo: (i: number) => void }) {
  return (
    <nav className={items.length > 60 ? `${s.strip} ${s.tight}` : s.strip} aria-label="Questions">
      {items.map((it, i) => (
        <Segment key={i} i={i} cls={segmentClass(it, i === index)} flag={flagged.has(i)} current={i === index} onGo={onGo} />
      ))}
    </nav>
  );
});

interface RailProps {
  items: QuizItem[];
  picks: string[][];
  index: number;
  flagged: Set<number>;
  answered: number;
  blank: number;
  mock: boolean;
  disabled: boolean;
  onGo: (i: number) => void;
  onSubmit: () => void;
}

const Rail = memo(function Rail({ items, picks, index, flagged, answered, blank, mock, disabled, onGo, onSubmit }: RailProps) {
  const cells = useMemo(
    () =>
      items.map((it, i) => {
        const done = isAnswered(it, picks[i]);
        const flag = flagged.has(i);
        return { i, done, flag, label: `Question ${i + 1}, ${done ? "answered" : "blank"}${flag ? ", flagged" : ""}` };
      }),
    [items, picks, flagged],
  );
  return (
    <aside className={s.rail} aria-label="Review and submit">
      <div className="kicker">REVIEW &amp; SUBMIT</div>
      <div className={s.tiles}>
        <RailTile value={answered} label="ANSWERED" />
        <RailTile value={blank} label="BLANK" />
        <RailTile value={flagged.size} label="FLAGGED" />
      </div>
      <div className={s.grid}>
        {cells.map((c) => (
          <Cell key={c.i} i={c.i} done={c.done} flag={c.flag} current={c.i === index} label={c.label} disabled={disabled} onGo={onGo} />
        ))}
      </div>
      <button type="button" className={`btn ${s.railSubmit}`} onClick={onSubmit} disabled={disabled}>
        {mock ? "Submit exam" : blank === 0 ? "Submit" : `Submit · ${blank} blank`}
      </button>
    </aside>
  );
});

const Cell = memo(function Cell({ i, done, flag, current, label, disabled, onGo }: { i: number; done: boolean; flag: boolean; current: boolean; label: string; disabled: boolean; onGo: (i: number) => void }) {
  return (
    <button
      type="button"
      className={`${s.cell} ${done ? s.cellDone : ""} ${flag ? s.cellFlag : ""} ${current ? s.cellCurrent : ""}`}
      aria-label={label}
      aria-current={current ? "step" : undefined}
      onClick={() => onGo(i)}
      disabled={disabled}
    >
      {i + 1}
    </button>
  );
});

function RailTile({ value, label }: { value: number; label: string }) {
  return (
    <div className={s.tile}>
      <span className={s.tileValue}>{value}</span>
      <span className={s.tileLabel}>{label}</span>
    </div>
  );
}
