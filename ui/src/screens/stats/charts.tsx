// Small charts drawn as plain SVG. Colours come from the theme's CSS variables, so every chart
// reads in the light and the dark theme alike.

export interface HeatCell {
  date: string;
  count: number;
  level: number;
}

const levelFill = ["var(--rule-soft)", "var(--accent-soft)", "var(--gold)", "var(--accent)", "var(--accent-ink)"];

/** 17 columns of 7 days, oldest first; the last cell is today. */
export function Heatmap({ cells }: { cells: HeatCell[] }) {
  const size = 12;
  const gap = 3;
  const weeks = Math.ceil(cells.length / 7);
  return (
    <svg
      role="img"
      aria-label="Questions answered per day, last 17 weeks"
      viewBox={`0 0 ${weeks * (size + gap)} ${7 * (size + gap)}`}
      width={weeks * (size + gap)}
      height={7 * (size + gap)}
      data-testid="heatmap"
    >
      {cells.map((c, i) => (
        <rect
          key={c.date}
          x={Math.floor(i / 7) * (size + gap)}
          y={(i % 7) * (size + gap)}
          width={size}
          height={size}
          rx={2}
          fill={levelFill[Math.max(0, Math.min(4, c.level))]}
        >
          <title>{`${c.date}: ${c.count} question${c.count === 1 ? "" : "s"}`}</title>
        </rect>
      ))}
    </svg>
  );
}

export interface Bar {
  label: string;
  value: number; // 0 to 100
  note?: string;
}

/** Horizontal bars of percentages. */
export function BarList({ bars, label }: { bars: Bar[]; label: string }) {
  const row = 26;
  const width = 420;
  const labelWidth = 150;
  return (
    <svg role="img" aria-label={label} viewBox={`0 0 ${width} ${Math.max(1, bars.length) * row}`} width="100%" data-testid="bars">
      {bars.map((b, i) => {
        const w = ((width - labelWidth - 50) * Math.max(0, Math.min(100, b.value))) / 100;
        return (
          <g key={`${b.label}-${i}`} transform={`translate(0 ${i * row})`}>
            <text x={0} y={17} fontSize={12} fill="var(--ink)">
              {b.label.length > 22 ? `${b.label.slice(0, 21)}…` : b.label}
            </text>
            <rect x={labelWidth} y={6} width={width - labelWidth - 50} height={14} rx={3} fill="var(--rule-soft)" />
            <rect x={labelWidth} y={6} width={w} height={14} rx={3} fill="var(--accent)" />
            <text x={width - 44} y={17} fontSize={12} fill="var(--ink)">
              {`${Math.round(b.value)}%`}
            </text>
          </g>
        );
      })}
    </svg>
  );
}

export interface TrendWeek {
  weekStart: string;
  percent: number;
  weightedAttempts: number;
}

/** Weekly accuracy as a line; weeks without attempts leave a gap. */
export function TrendChart({ weeks }: { weeks: TrendWeek[] }) {
  const w = 420;
  const h = 140;
  const pad = 24;
  const step = weeks.length > 1 ? (w - 2 * pad) / (weeks.length - 1) : 0;
  const y = (p: number) => h - pad - ((h - 2 * pad) * Math.max(0, Math.min(100, p))) / 100;
  const points = weeks.map((wk, i) => ({ x: pad + i * step, y: y(wk.percent), on: wk.weightedAttempts > 0, wk }));
  const segments: string[] = [];
  let current = "";
  for (const p of points) {
    if (!p.on) {
      if (current) segments.push(current);
      current = "";
      continue;
    }
    current += `${current ? "L" : "M"}${p.x.toFixed(1)},${p.y.toFixed(1)}`;
  }
  if (current) segments.push(current);
  return (
    <svg role="img" aria-label="Weekly accuracy, last 12 weeks" viewBox={`0 0 ${w} ${h}`} width="100%" data-testid="trend">
      {[0, 50, 100].map((p) => (
        <g key={p}>
          <line x1={pad} x2={w - pad} y1={y(p)} y2={y(p)} stroke="var(--rule)" strokeDasharray="3 3" />
          <text x={0} y={y(p) + 4} fontSize={10} fill="var(--ink)">
            {p}
          </text>
        </g>
      ))}
      {segments.map((d, i) => (
        <path key={i} d={d} fill="none" stroke="var(--accent)" strokeWidth={2} />
      ))}
      {points
        .filter((p) => p.on)
        .map((p) => (
          <circle key={p.wk.weekStart} cx={p.x} cy={p.y} r={3} fill="var(--accent)">
            <title>{`Week of ${p.wk.weekStart}: ${Math.round(p.wk.percent)}%`}</title>
          </circle>
        ))}
      <text x={pad} y={h - 4} fontSize={10} fill="var(--ink)">
        {weeks[0]?.weekStart ?? ""}
      </text>
      <text x={w - pad} y={h - 4} fontSize={10} fill="var(--ink)" textAnchor="end">
        {weeks[weeks.length - 1]?.weekStart ?? ""}
      </text>
    </svg>
  );
}

/** Subject scores on a radar; three subjects or more. */
export function Radar({ axes }: { axes: { label: string; value: number }[] }) {
  if (axes.length < 3) return null;
  const r = 80;
  const c = 110;
  const at = (i: number, v: number) => {
    const a = (2 * Math.PI * i) / axes.length - Math.PI / 2;
    return [c + Math.cos(a) * r * (v / 100), c + Math.sin(a) * r * (v / 100)];
  };
  const ring = (v: number) => axes.map((_, i) => at(i, v).join(",")).join(" ");
  return (
    <svg role="img" aria-label="Score by subject" viewBox="0 0 220 220" width={220} height={220} data-testid="radar">
      {[33, 66, 100].map((v) => (
        <polygon key={v} points={ring(v)} fill="none" stroke="var(--rule)" />
      ))}
      <polygon
        points={axes.map((ax, i) => at(i, Math.max(0, Math.min(100, ax.value))).join(",")).join(" ")}
        fill="var(--accent-soft)"
        stroke="var(--accent)"
        fillOpacity={0.7}
      />
      {axes.map((ax, i) => {
        const [x, y] = at(i, 118);
        return (
          <text key={ax.label + i} x={x} y={y} fontSize={9} fill="var(--ink)" textAnchor="middle">
            {ax.label.length > 14 ? `${ax.label.slice(0, 13)}…` : ax.label}
          </text>
        );
      })}
    </svg>
  );
}
