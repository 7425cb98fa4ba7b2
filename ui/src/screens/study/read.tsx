// The one read of the setup screens: the study overview, with the states every one of them
// shows while it loads or when it fails.

import type { ReactElement } from "react";
import { NotFoundError } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { useRoute } from "../../frame/route";
import { ReadFailure } from "../common/ReadFailure";
import type { StudyReply } from "../common/study-types";

/** The overview once it is there (with an exam), else the element to show instead. */
export function useStudy(page: string, body: object = {}): { data: StudyReply; el?: undefined } | { data?: undefined; el: ReactElement } {
  const read = useRoute<StudyReply>("local/study", body);
  if (read.isPending) return { el: <PageSkeleton page={page} /> };
  if (read.isError || !read.data?.overview) {
    return { el: <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="The study overview" back={{ href: "/study", label: "Back to Study" }} /> };
  }
  if (!read.data.overview.exam) throw new NotFoundError();
  return { data: read.data };
}
