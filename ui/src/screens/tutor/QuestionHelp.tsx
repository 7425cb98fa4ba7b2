// "/ask/:id": a tutor conversation about one question, with the question and its key beside it.

import { useEffect, useState } from "react";
import { useParams } from "react-router";
import { Icon } from "../../components/Icon";
import { NotFoundError, useNav, useQueryParams } from "../../components/nav";
import { OptionButton, QuestionImages, QuestionStem, SelectHint } from "../../components/question";
import { RichText } from "../../components/richtext";
import { PageSkeleton } from "../../components/skeleton";
import { useRoute, type RouteError } from "../../frame/route";
import { isUuid } from "../common/ids";
import { TutorStage } from "./stage";
import { TutorReadError } from "./TutorScreen";
import type { AskQuestion, ConversationView, TutorHome } from "./types";
import s from "./tutor.module.css";

interface AskReply {
  back: string;
  question: AskQuestion | null;
}

export function QuestionPane({ question }: { question: AskQuestion | null }) {
  if (!question) {
    return <p className={s.muted}>This question can’t be shown right now. Velune still has it, so you can keep asking.</p>;
  }
  const picks = question.picks ?? [];
  const multi = question.type !== "single";
  const keys = question.options.filter((o) => o.isCorrect).length;
  const explanation = question.explanation ?? "";
  const explanationImages = question.explanationImages ?? [];
  return (
    <>
      {question.where && <div className={s.where}>{question.where}</div>}
      <QuestionStem text={question.stem} images={question.stemImages} />
      {/* The learner's picks are drawn below, so the count says how many there were. */}
      {multi && <SelectHint type={question.type} selectCount={question.selectCount} keys={keys} picks={picks.length} />}
      <div role="group" aria-label="Answer options" className={s.choices}>
        {question.options.map((o, i) => (
          <OptionButton
            key={o.id}
            index={i}
            labelStyle={question.labelStyle}
            text={o.text}
            images={o.images}
            multi={multi}
            checked={picks.includes(o.id)}
            state={o.isCorrect ? "correct" : picks.includes(o.id) ? "wrong" : "dim"}
            disabled
          />
        ))}
      </div>
      {(explanation || explanationImages.length > 0) && (
        <div>
          <h2 className="kicker">Explanation</h2>
          {explanation && <RichText text={explanation} />}
          <QuestionImages urls={explanationImages} label="Explanation" />
        </div>
      )}
    </>
  );
}

function HelpReads({ id }: { id: string }) {
  const query = useQueryParams();
  const nav = useNav();
  const ask = { from: query.get("from") ?? "", src: query.get("src") ?? "", i: query.get("i") ?? "0" };
  const home = useRoute<TutorHome>("local/tutor", {}, { keepPrevious: true });
  const conv = useRoute<ConversationView>("local/tutor/conversation", { id }, { keepPrevious: true });
  const question = useRoute<AskReply>("local/ask/question", ask, { keepPrevious: true });
  const [paneOpen, setPaneOpen] = useState(false);
  const view = conv.data && conv.data.conversation?.id === id ? conv.data : null;
  const ready = home.data && view && (question.data || question.isError);
  const general = ready && (view.conversation.questionHelp !== true || !question.data?.question);

  useEffect(() => {
    if (general) nav.replace(`/tutor/${id}`);
  }, [general, id, nav]);

  if (!ready) {
    if (home.isPending || conv.isPending || question.isPending) return <PageSkeleton page="tutor" />;
    const error = (home.error ?? conv.error) as RouteError | null;
    if (!error) return <PageSkeleton page="tutor" />;
    return <TutorReadError error={error} onRetry={() => { void home.refetch(); void conv.refetch(); }} />;
  }
  if (general) return <PageSkeleton page="tutor" />;
  const reply = question.data as AskReply;
  return (
    <div className={s.help} data-skel-page="ask">
      <section className={paneOpen ? `${s.pane} ${s.paneOpen}` : s.pane} aria-label="The question">
        <h2 className="kicker">The question</h2>
        <QuestionPane question={reply.question} />
      </section>
      <TutorStage key={id} home={home.data} view={view} back={reply.back}>
        <button type="button" className={`${s.ghost} ${s.paneToggle}`} aria-expanded={paneOpen} onClick={() => setPaneOpen((o) => !o)}>
          <Icon name="test" size={16} /> The question
        </button>
      </TutorStage>
    </div>
  );
}

export function QuestionHelpScreen() {
  const { id } = useParams();
  if (!isUuid(id)) throw new NotFoundError();
  return <HelpReads key={id} id={id} />;
}
