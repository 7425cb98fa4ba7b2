// Seventeen weeks of answered questions on the home screen, a cell a day; the title names the
// day under the pointer.

import { useState } from "react";
import { grouped } from "../../components/format";
import { heatCellTitle, heatmapLayout, type HeatCell } from "./logic";
import s from "./home.module.css";

export function ActivityHeatmap({ cells, bankSize }: { cells: HeatCell[]; bankSize: number }) {
  const [hover, setHover] = useState<number | null>(null);
  const { weeks, months, weekdays } = heatmapLayout(cells);
  const title = hover !== null && cells[hover] ? heatCellTitle(cells[hover]) : `Last ${weeks} weeks`;
  return (
    <section className={`card ${s.heat}`} aria-labelledby="heat-h">
      <div className={s.cardHead}>
        <h2 id="heat-h" className={s.heatTitle} aria-live="polite">
          {title}
        </h2>
        {bankSize > 0 && <span className={s.bank}>{grouped(bankSize)} q</span>}
      </div>
      <div className={s.heatGrid} style={{ gridTemplateColumns: `auto repeat(${weeks}, 1fr)` }}>
        <span />
        {months.map((m, k) => (
          <span key={k} className={s.month} data-month={k}>
            {m}
          </span>
        ))}
        <span className={s.weekdays} aria-hidden="true">
          {weekdays.map((d, r) => (
            <span key={r}>{d}</span>
          ))}
        </span>
        <div
          className={s.cellsGrid}
          style={{ gridColumn: `span ${weeks}`, gridTemplateColumns: `repeat(${weeks}, 1fr)` }}
          role="img"
          aria-label={`Daily questions answered over the last ${weeks} weeks`}
          onMouseLeave={() => setHover(null)}
        >
          {cells.map((c, i) => (
            <span
              key={c.date}
              className={hover === i ? `${s.day} ${s.dayOn}` : s.day}
              style={{ gridColumn: Math.floor(i / 7) + 1, gridRow: (i % 7) + 1 }}
              data-date={c.date}
              data-level={c.level}
              onMouseEnter={() => setHover(i)}
            />
          ))}
        </div>
      </div>
      <div className={s.legend} aria-hidden="true">
        <span>Less</span>
        {[0, 1, 2, 3, 4].map((l) => (
          <span key={l} className={s.day} data-level={l} />
        ))}
        <span>More</span>
      </div>
    </section>
  );
}