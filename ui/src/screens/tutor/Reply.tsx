// A reply of the tutor (rich text with its diagrams and a copy button), the copy button itself and
// the line that says what the tutor is doing while it thinks.

import { useEffect, useState } from "react";
import { Icon } from "../../components/Icon";
import { RichText } from "../../components/richtext";
import { diagramImage, toolLabel } from "./client";
import s from "./tutor.module.css";

export function CopyButton({ text, label }: { text: string; label: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1600);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <button
      type="button"
      className={s.copy}
      aria-label={label}
      onClick={() => void navigator.clipboard?.writeText(text).then(() => setCopied(true), () => {})}
    >
      {copied ? "Copied" : <Icon name="share" size={14} />}
    </button>
  );
}

export function TutorDiagram({ code }: { code: string }) {
  const [src, setSrc] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    void diagramImage(code).then((v) => live && setSrc(v));
    return () => {
      live = false;
    };
  }, [code]);
  if (src === undefined) return <p className={s.muted}>Drawing the diagram…</p>;
  if (src === null) return <pre>{code}</pre>;
  return <img className={s.diagram} src={src} alt="Diagram" />;
}

const withDiagrams = (code: string) => <TutorDiagram code={code} />;

export function Reply({ text, live = false }: { text: string; live?: boolean }) {
  return (
    <div className={s.reply}>
      <RichText text={text} diagram={live ? undefined : withDiagrams} />
      {!live && <CopyButton text={text} label="Copy reply" />}
    </div>
  );
}

export function ThinkingLine({ progress, tool }: { progress: string; tool: string }) {
  const line = progress || (tool ? toolLabel(tool) : "");
  return (
    <div className={s.thinking} role="status">
      {line ? `${line}…` : <span className="sr-only">Velune is thinking</span>}
      <span className={s.dots} aria-hidden="true" />
    </div>
  );
}
