// The appearance section: the theme, and the text size with a sample question (one save per
// pause of the slider).

import { useEffect, useRef, useState } from "react";
import { textScaleOf, themeOf } from "../../components/theme";
import { useSettingsSave } from "../common/settings-save";
import { Card } from "./parts";
import s from "./settings.module.css";

const SWATCH = {
  dark: ["#121316", "#ECEEF1", "#D77A72"],
  light: ["#F4EFE6", "#1F1A14", "#7A2E2A"],
} as const;

const SAMPLE = "For taxable year 2026, the maximum annual uniform and clothing allowance that an employer may grant as a nontaxable de minimis benefit is:";

export function AppearanceSection({ settings }: { settings: Record<string, unknown> }) {
  const theme = themeOf(settings);
  const stored = textScaleOf(settings);
  const { save, saving } = useSettingsSave();
  const [scale, setScale] = useState(stored);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const change = (v: number) => {
    const rounded = Math.round(v * 20) / 20;
    setScale(rounded);
    if (timer.current) clearTimeout(timer.current);
    // One save per pause of the slider.
    timer.current = setTimeout(() => {
      timer.current = null;
      void save({ fields: { textScale: rounded } });
    }, 500);
  };
  return (
    <>
      <Card title="Theme">
        <div className={s.themes} role="radiogroup" aria-label="Theme">
          {(["dark", "light"] as const).map((t) => (
            <button
              key={t}
              type="button"
              role="radio"
              aria-checked={theme === t}
              className={theme === t ? `${s.theme} ${s.themeOn}` : s.theme}
              // Not disabled while saving: a disabled button drops the focus of a learner who
              // chose with the keyboard, and the next Tab would start from the top of the page.
              aria-disabled={saving || undefined}
              onClick={() => !saving && theme !== t && void save({ fields: { theme: t } })}
            >
              <span className={s.swatch} style={{ background: SWATCH[t][0] }} aria-hidden="true">
                <span style={{ background: SWATCH[t][1] }} />
                <span style={{ background: SWATCH[t][2] }} />
              </span>
              {t === "dark" ? "Dark" : "Light"}
            </button>
          ))}
        </div>
      </Card>
      <Card title="Text size">
        <div className={s.scaleRow}>
          <span className={s.muted}>Smaller</span>
          <input className="range" type="range" min={0.85} max={1.4} step={0.05} value={scale} aria-label="Text size" aria-valuetext={`${scale.toFixed(2)}x`} onChange={(e) => change(Number(e.target.value))} />
          <span className={s.muted}>Larger</span>
          <output className={s.scaleValue}>{scale.toFixed(2)}x</output>
        </div>
        <p className={`serif ${s.sample}`} style={{ fontSize: `${20 * scale}px` }}>
          {SAMPLE}
        </p>
        <p className={s.muted}>Question and explanation text uses this size.</p>
      </Card>
    </>
  );
}
