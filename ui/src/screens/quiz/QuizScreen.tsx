// "/quiz/:id": one quiz session, running or finished.

import { useLayoutEffect, useState } from "react";
import { useParams } from "react-router";
import { NotFoundError } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { queryClient } from "../../frame/query";
import { routeKey, useRoute } from "../../frame/route";
import { isSessionId } from "../common/ids";
import { ReadFailure } from "../common/ReadFailure";
import { MovedDialog, QuizRunner } from "./Runner";
import { QuizResults } from "./Results";
import type { QuizView } from "./types";

export function QuizScreen() {
  const { id } = useParams();
  if (!isSessionId(id)) throw new NotFoundError();
  return <Quiz key={id} id={id} />;
}

function Quiz({ id }: { id: string }) {
  const read = useRoute<QuizView>("local/quiz", { id });
  const [finished, setFinished] = useState<QuizView | null>(null);
  useLayoutEffect(() => {
    if (finished) window.scrollTo(0, 0);
  }, [finished]);

  if (finished) return <QuizResults view={finished} />;
  if (read.isPending) return <PageSkeleton page="quiz" />;
  if (read.isError || !read.data) {
    if (read.error?.code === "moved") {
      return (
        <div className="page">
          <MovedDialog href="/study" />
        </div>
      );
    }
    return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="This quiz" back={{ href: "/study", label: "Back to Study" }} />;
  }
  const view = read.data;
  if (view.status === "finished" && view.result) return <QuizResults view={view} />;
  return (
    <QuizRunner
      view={view}
      onFinished={(done) => {
        // The finished view is the screen's read from now on; every other read may have changed.
        queryClient.setQueryData(routeKey("local/quiz", { id }), done);
        void queryClient.invalidateQueries({ queryKey: ["local"], predicate: (q) => q.queryKey[1] !== "local/quiz" });
        setFinished(done);
      }}
    />
  );
}
