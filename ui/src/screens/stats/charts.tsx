// The analytics screen's five small charts, drawn as plain SVG in user units. Colours come from
// the theme's variables, so every chart reads in the light and the dark theme alike.

import { clamp } from "../../components/format";
import { arcPath, BAND_COLORS, latestWeek, polar, scoreBand, trendSegments, type Scored, type TrendWeek } from "./logic";
import s from "./analytics.module.css";

export function ReadinessGauge({ pct, passing, label }: { pct: number; passing: number; label: string }) {
  const color = pct >= passing ? BAND_COLORS.good : BAND_COLORS[scoreBand(pct)];
  const value = clamp(pct, 0, 100);
  const [t0x, t0y] = polar(58, 58, 38, -135 + (270 * passing) / 100);
  const [t1x, t1y] = polar(58, 58, 50, -135 + (270 * passing) / 100);
  return (
    <svg width={132} height={132} viewBox="0 0 116 116" role="img" aria-label={label} data-chart="gauge" data-color={color}>
      <path d={arcPath(58, 58, 44, -135, 135)} fill="none" stroke="var(--rule)" strokeWidth={9} strokeLinecap="round" />
      {value > 0 && (
        <path d={arcPath(58, 58, 44, -135, -135 + Math.max(1, (270 * value) / 100))} fill="none" stroke={color} strokeWidth={9} strokeLinecap="round" data-part="value" />
      )}
      <line x1={t0x.toFixed(2)} y1={t0y.toFixed(2)} x2={t1x.toFixed(2)} y2={t1y.toFixed(2)} stroke="var(--ink)" strokeWidth={2} data-part="passing" />
      <text x={58} y={66} textAnchor="middle" fontSize={34} fontWeight={500} fontFamily="var(--font-serif)" fill={pct > 0 ? "var(--ink)" : "var(--ink3)"}>
        {pct > 0 ? (
          <>
            {Math.floor(pct)}
            <tspan fontSize={14} fill="var(--ink2)">
              %
            </tspan>
          </>
        ) : (
          "—"
        )}
      </text>
    </svg>
  );
}

export function GoalRing({ today, goal }: { today: number; goal: number }) {
  const c = 2 * Math.PI * 40;
  const progress = goal <= 0 ? 0 : clamp(today / goal, 0, 1);
  const color = progress >= 1 ? "var(--green)" : progress > 0 ? "var(--gold)" : "var(--ink4)";
  return (
    <svg width={96} height={96} viewBox="0 0 96 96" role="img" aria-label={`${today} of ${goal} questions today`} data-chart="ring" data-progress={progress}>
      <circle cx={48} cy={48} r={40} fill="none" stroke="var(--rule)" strokeWidth={7} />
      {progress > 0 && (
        <circle
          cx={48}
          cy={48}
          r={40}
          fill="none"
          stroke={color}
          strokeWidth={7}
          strokeLinecap="round"
          strokeDasharray={`${(c * progress).toFixed(2)} ${c.toFixed(2)}`}
          transform="rotate(-90 48 48)"
          data-part="progress"
        />
      )}
      <text x={48} y={50} textAnchor="middle" fontSize={24} fontFamily="var(--font-serif)" fill="var(--ink)">
        {today}
      </text>
      <text x={48} y={66} textAnchor="middle" fontSize={10} fontFamily="var(--font-mono)" fill="var(--ink2)">
        / {goal}
      </text>
    </svg>
  );
}

const tx = (i: number, count: number) => 8 + (344 * i) / Math.max(1, count - 1);
const ty = (p: number) => 8 + 104 * (1 - clamp(p, 0, 100) / 100);

export function WeeklyTrendChart({ weeks, passing }: { weeks: TrendWeek[]; passing: number }) {
  const n = weeks.length;
  const last = latestWeek(weeks);
  const now = last >= 0 ? Math.round(weeks[last].percent) : null;
  const label = `Weekly accuracy over the last 12 weeks${now !== null ? `, now ${now} percent` : ""}`;
  const py = ty(passing);
  return (
    <svg viewBox="0 0 360 120" width="100%" role="img" aria-label={label} data-chart="trend">
      <line x1={8} x2={352} y1={py} y2={py} stroke="var(--green)" strokeDasharray="4 4" data-part="passing" />
      <text x={8} y={py - 4} fontSize={9} fontFamily="var(--font-mono)" fill="var(--green)">
        PASS {passing}
      </text>
      {trendSegments(weeks).map((run) => (
        <path
          key={run[0]}
          d={run.map((i, k) => `${k ? "L" : "M"} ${tx(i, n).toFixed(2)} ${ty(weeks[i].percent).toFixed(2)}`).join(" ")}
          fill="none"
          stroke="var(--accent)"
          strokeWidth={2}
          data-part="line"
        />
      ))}
      {weeks.map((w, i) =>
        w.weightedAttempts > 0 ? (
          <circle
            key={w.weekStart || i}
            cx={tx(i, n).toFixed(2)}
            cy={ty(w.percent).toFixed(2)}
            r={i === last ? 4 : 2.5}
            fill={i === last ? "var(--accent)" : "var(--card)"}
            stroke="var(--accent)"
            strokeWidth={i === last ? 0 : 1.5}
            data-part={i === last ? "latest" : "dot"}
          />
        ) : null,
      )}
      {now !== null && (
        <text x={360} y={Math.max(10, ty(weeks[last].percent) - 10)} textAnchor="end" fontSize={9} fontFamily="var(--font-mono)" fill="var(--accent)" data-part="now">
          NOW · {now}%
        </text>
      )}
    </svg>
  );
}

const pts = (list: [number, number][]) => list.map(([x, y]) => `${x.toFixed(2)},${y.toFixed(2)}`).join(" ");

export function RadarChart({ subjects, passing }: { subjects: Scored[]; passing: number }) {
  const n = subjects.length;
  const at = (i: number, f: number) => polar(0, 0, 100 * f, (360 * i) / n);
  const ring = (f: number) => pts(subjects.map((_, i) => at(i, f)));
  return (
    <svg viewBox="-150 -132 300 270" width="100%" style={{ maxWidth: 360 }} role="img" aria-label="Readiness by subject" data-chart="radar">
      {[0.25, 0.5, 0.75, 1].map((f) => (
        <polygon key={f} points={ring(f)} fill="none" stroke="var(--rule)" />
      ))}
      {subjects.map((_, i) => {
        const [x, y] = at(i, 1);
        return <line key={i} x1={0} y1={0} x2={x.toFixed(2)} y2={y.toFixed(2)} stroke="var(--rule)" />;
      })}
      <polygon points={ring(passing / 100)} fill="none" stroke="var(--green)" strokeDasharray="4 4" data-part="passing" />
      <polygon
        points={pts(subjects.map((sub, i) => at(i, clamp(sub.score, 0, 100) / 100)))}
        fill="color-mix(in srgb, var(--accent) 18%, transparent)"
        stroke="var(--accent)"
        strokeWidth={1.8}
        data-part="data"
      />
      {subjects.map((sub, i) => {
        const [x, y] = at(i, 1.17);
        const anchor = Math.abs(x) < 8 ? "middle" : x > 0 ? "start" : "end";
        const has = sub.answeredDistinct > 0;
        return (
          <g key={sub.subjectId || i} data-part="label">
            <text x={x.toFixed(2)} y={y.toFixed(2)} textAnchor={anchor} fontSize={10} fontWeight={700} fill="var(--ink)">
              {i + 1}
            </text>
            <text x={x.toFixed(2)} y={(y + 12).toFixed(2)} textAnchor={anchor} fontSize={10} fill={BAND_COLORS[scoreBand(sub.score, has)]}>
              {has ? `${Math.round(sub.score)}%` : "—"}
            </text>
          </g>
        );
      })}
    </svg>
  );
}

export function MasteryBar({ pct, hasData }: { pct: number; hasData: boolean }) {
  const color = BAND_COLORS[scoreBand(pct, hasData)];
  const width = Math.min(1, Math.max(pct / 100, 0.04));
  return (
    <span className={s.mastery} data-band={scoreBand(pct, hasData)}>
      <span className={s.masteryTrack}>
        <span className={s.masteryFill} style={{ width: `${(hasData ? width : 0.04) * 100}%`, background: color }} />
      </span>
      <span className={s.masteryText} style={{ color }}>
        {hasData ? `${Math.round(clamp(pct, 0, 100))}%` : "—"}
      </span>
    </span>
  );
}
