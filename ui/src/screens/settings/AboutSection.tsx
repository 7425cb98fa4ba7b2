// The about section: the app and its version, the story, what makes it different, and the
// links to help and the legal pages.

import { useQuery } from "@tanstack/react-query";
import { Icon } from "../../components/Icon";
import { BrandMark } from "../../components/shell";
import { inShell, invoke } from "../../frame/bridge";
import { PRODUCT_NAME, WEBSITE_URL } from "../../frame/config";
import s from "./settings.module.css";

function useAppVersion(): string | null {
  const q = useQuery({
    queryKey: ["app-version"],
    queryFn: () => invoke<string>("plugin:app|version"),
    enabled: inShell(),
    staleTime: Infinity,
    retry: false,
  });
  return typeof q.data === "string" ? q.data : null;
}

const DIFFERENT = [
  ["01", "Works fully offline", "Study anywhere — no signal, no data, no excuses. The entire app works in your pocket."],
  ["02", "An AI tutor that knows the blueprint", "It has the exam's full Table of Specifications mapped — every subject, every topic, down to the sub-topics — so it teaches precisely what board day will test."],
  ["03", "True to the real exam", "Questions and format built to mirror what you'll actually face on board day — no surprises when it counts."],
];

export function AboutSection() {
  const version = useAppVersion();
  const site = WEBSITE_URL.replace(/\/$/, "");
  return (
    <>
      <section className={`card ${s.about}`} aria-label="About the app">
        <BrandMark size={56} />
        <div className="kicker">ABOUT THE APP</div>
        <div className={`serif ${s.product}`}>{PRODUCT_NAME}</div>
        <p className={s.tagline}>The only app you need to pass.</p>
        <p className={s.muted}>
          Desktop app
          {version ? `   ·   Version ${version}` : ""}
        </p>
      </section>
      <section className={`card ${s.card}`} aria-label="The story">
        <div className="kicker">THE STORY</div>
        <p className={`serif ${s.story}`}>
          I built Quillmarch because I know exactly what board day feels like — the late nights, the scattered reviewers, the quiet dread of blanking on something I knew cold a week earlier. So I made the review tool I wished I'd had: focused, honest, and always in your pocket — online or off.
        </p>
        <p className={`serif ${s.story}`}>Your mission is simple: pass. Every question, every flashcard, every explanation here exists for that one outcome — so you can walk into board day ready.</p>
      </section>
      <section className={`card ${s.card}`} aria-label="What makes it different">
        <div className="kicker">WHAT MAKES IT DIFFERENT</div>
        <ol className={s.different}>
          {DIFFERENT.map(([n, title, text], i) => (
            <li key={n} className={s.diff} style={{ animationDelay: `${i * 90}ms` }}>
              <span className={s.diffNo}>{n}</span>
              <span>
                <strong>{title}</strong>
                <span className={s.diffText}>{text}</span>
              </span>
            </li>
          ))}
        </ol>
      </section>
      <div className={s.links}>
        {[
          ["Help / FAQ", "/support"],
          ["Privacy policy", "/privacy"],
          ["Terms of service", "/terms"],
        ].map(([label, path]) => (
          <a key={path} href={`${site}${path}`} target="_blank" rel="noopener noreferrer" className="text-link">
            {label} <Icon name="external" size={14} />
          </a>
        ))}
      </div>
    </>
  );
}
