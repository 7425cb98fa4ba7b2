// Rich text for the frame (announcements, update notes): the Markdown and KaTeX code and KaTeX's
// styles load with the first text shown, so the program's first chunk, and with it the first
// paint of every start, never carries them. Until they arrive the text shows as it is.

import { lazy, Suspense } from "react";
import type { RichTextProps } from "./richtext";

const Loaded = lazy(() => import("./richtext").then((m) => ({ default: m.RichText })));

export function LazyRichText(props: RichTextProps) {
  const plain = (
    <div className={props.className ? `md ${props.className}` : "md"} style={{ ...props.style, whiteSpace: "pre-wrap" }}>
      {props.text}
    </div>
  );
  return (
    <Suspense fallback={plain}>
      <Loaded {...props} />
    </Suspense>
  );
}
