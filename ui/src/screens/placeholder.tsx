// Stand-ins for the screens that later builds fill in. Each reads its screen's route through the
// frame, so loading skeletons, the error card and the not-found page already behave as they will.

import { useParams } from "react-router";
import { LoadError } from "../components/LoadError";
import { NotFoundError } from "../components/nav";
import { PageSkeleton } from "../components/skeleton";
import { useRoute } from "../frame/route";

export interface PlaceholderProps {
  /** Skeleton page key. */
  page: string;
  kicker: string;
  title: string;
  /** The screen read, when the screen has one. */
  read?: string;
  body?: (params: Record<string, string | undefined>) => object;
  /** Checks the ids taken from the address before any read. */
  check?: (params: Record<string, string | undefined>) => boolean;
}


function Coming({ page, kicker, title }: Pick<PlaceholderProps, "page" | "kicker" | "title">) {
  return (
    <div className="page placeholder" data-skel-page={page}>
      <div className="kicker">{kicker}</div>
      <h1 className="serif page-title">{title}</h1>
      <div className="card placeholder-card">
        <p>This part of Quillmarch is on its way to the desktop app.</p>
      </div>
    </div>
  );
}

function Reading({ page, kicker, title, read, body }: Pick<PlaceholderProps, "page" | "kicker" | "title"> & { read: string; body: object }) {
  const q = useRoute(read, body);
  if (q.isPending) return <PageSkeleton page={page} />;
  if (q.isError) {
    if (q.error.status === 404) throw new NotFoundError();
    return <LoadError onRetry={() => void q.refetch()} />;
  }
  return <Coming page={page} kicker={kicker} title={title} />;
}

export function Placeholder(props: PlaceholderProps) {
  const params = useParams();
  if (props.check && !props.check(params)) throw new NotFoundError();
  if (!props.read) return <Coming {...props} />;
  return <Reading page={props.page} kicker={props.kicker} title={props.title} read={props.read} body={props.body?.(params) ?? {}} />;
}

