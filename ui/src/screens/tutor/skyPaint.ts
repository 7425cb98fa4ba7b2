// Paints one frame of the night sky at sky time `tau` on a measured canvas: the field stars in
// three slowly turning layers, the figure of the current cycle drawn edge by edge, a shooting
// star now and then, and the ripple of the last press. `TutorSky` decides when to paint.

import { clamp } from "../../components/format";
import { FIGURE_CYCLE_S, figureOrder, figures, parkMiller, placeFigure, smoothstep, starCount, starField, type Placement } from "./sky";

const SHOOTING_SLOT_S = 13;
const TURN_PER_S = (2 * Math.PI) / 1500;
const LAYER_TURN = [0.7, 0.85, 1];
const WRAP = 24;
const CLICK_S = 1.6;

type Rgb = [number, number, number];

const FIELD = starField();
const ORDER = figureOrder();

/** A canvas measured for painting: its size in CSS pixels, the theme's colours, and the placement
 *  of the current cycle's figure (worked out once per cycle). */
export interface SkyCanvas {
  ctx: CanvasRenderingContext2D;
  w: number;
  h: number;
  star: Rgb;
  gold: Rgb;
  accent: Rgb;
  light: boolean;
  cache: { g: number; placement: Placement | null } | null;
}

/** The last press on the stage, in canvas pixels and sky time. */
export type SkyClick = { x: number; y: number; at: number } | null;

function colour(el: Element, name: string, fallback: Rgb): Rgb {
  const v = getComputedStyle(el).getPropertyValue(name).trim();
  const m = /^#([0-9a-f]{6})$/i.exec(v);
  if (!m) return fallback;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

const rgba = (c: Rgb, a: number) => `rgba(${c[0]},${c[1]},${c[2]},${Math.max(0, Math.min(1, a))})`;

/** Sizes the canvas to its box (at most 1.5 device pixels a pixel) and reads the theme's colours. */
export function measureSky(el: HTMLCanvasElement, ctx: CanvasRenderingContext2D): SkyCanvas {
  const ratio = Math.min(1.5, window.devicePixelRatio || 1);
  const rect = el.getBoundingClientRect();
  const w = rect.width;
  const h = rect.height;
  el.width = Math.max(1, Math.round(w * ratio));
  el.height = Math.max(1, Math.round(h * ratio));
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  return {
    ctx,
    w,
    h,
    star: colour(el, "--ink", [236, 238, 241]),
    gold: colour(el, "--gold", [217, 168, 78]),
    accent: colour(el, "--accent", [215, 122, 114]),
    light: getComputedStyle(el).colorScheme === "light",
    cache: null,
  };
}

/** A point turned about the pole, up and to the right of the canvas. */
function turn(sky: SkyCanvas, x: number, y: number, angle: number): [number, number] {
  const cx = 1.15 * sky.w;
  const cy = -0.3 * sky.h;
  const c = Math.cos(angle);
  const sn = Math.sin(angle);
  return [cx + (x - cx) * c - (y - cy) * sn, cy + (x - cx) * sn + (y - cy) * c];
}

const wrap = (v: number, size: number) => {
  const span = size + 2 * WRAP;
  return ((((v + WRAP) % span) + span) % span) - WRAP;
};

/** How bright the field is at height y: faded at the top and bottom, dimmed behind the greeting. */
const envelope = (h: number, y: number) =>
  smoothstep(0.03 * h, 0.13 * h, y) * (1 - smoothstep(0.66 * h, 0.84 * h, y)) * (1 - 0.55 * Math.exp(-(((y - 0.45 * h) / (0.09 * h)) ** 2)));

export function paintSky(sky: SkyCanvas, tau: number, still: boolean, click: SkyClick) {
  const { ctx, w, h } = sky;
  ctx.clearRect(0, 0, w, h);
  let f = still ? 1 : smoothstep(0, 1.4, tau);
  if (sky.light) f *= 0.7;
  if (f <= 0 || w <= 0 || h <= 0) return;
  const g = Math.floor(tau / FIGURE_CYCLE_S);
  if (!sky.cache || sky.cache.g !== g) sky.cache = { g, placement: placeFigure(g, w, h, ORDER) };
  const phi = tau - FIGURE_CYCLE_S * g;
  const placement = sky.cache.placement;
  const presence = placement && phi <= 8 ? (phi < 6.5 ? 1 : 1 - (phi - 6.5) / 1.5) * smoothstep(0, 0.9, phi) : 0;
  const figAngle = tau * TURN_PER_S * LAYER_TURN[2];
  const clickAge = click ? tau - click.at : Infinity;

  paintField(sky, tau, f, placement, presence, figAngle, click, clickAge);
  if (placement && presence > 0) paintFigure(sky, tau, f, placement, presence, phi, figAngle);
  if (still) return;
  paintShootingStar(sky, tau, f);
  // The ripple of the last press.
  if (click && clickAge >= 0 && clickAge < CLICK_S) {
    ctx.strokeStyle = rgba(sky.accent, 0.32 * (1 - clickAge / CLICK_S) * f);
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.arc(click.x, click.y, 8 + 52 * clickAge, 0, 2 * Math.PI);
    ctx.stroke();
  }
}

/** The field stars: dimmed inside the figure's box while it shows, brighter near a fresh press. */
function paintField(sky: SkyCanvas, tau: number, f: number, placement: Placement | null, presence: number, figAngle: number, click: SkyClick, clickAge: number) {
  const { ctx, w, h } = sky;
  const box = placement?.box;
  const n = starCount(w, h);
  for (let i = 0; i < n; i++) {
    const st = FIELD[i];
    const [tx, ty] = turn(sky, st.x * (w + 48) - 24, st.y * (h + 48) - 24, tau * TURN_PER_S * LAYER_TURN[st.layer]);
    const x = wrap(tx, w);
    const y = wrap(ty, h);
    let b = envelope(h, y) * st.alpha * (0.55 + 0.45 * Math.sin(tau * st.speed + st.phase)) * f;
    if (box && presence > 0) {
      const [bx0, by0] = turn(sky, box.x0 - 14, box.y0 - 14, figAngle);
      const [bx1, by1] = turn(sky, box.x1 + 14, box.y1 + 14, figAngle);
      if (x >= Math.min(bx0, bx1) && x <= Math.max(bx0, bx1) && y >= Math.min(by0, by1) && y <= Math.max(by0, by1)) b *= 1 - 0.85 * presence;
    }
    let r = st.radius;
    if (click && clickAge >= 0 && clickAge < CLICK_S) {
      const d = Math.hypot(x - click.x, y - click.y);
      if (d < 80) {
        const boost = (1 - d / 80) * (1 - clickAge / CLICK_S);
        b += (boost / 2) * f;
        r += 0.7 * boost;
      }
    }
    if (b < 0.01) continue;
    const c = st.tint === "gold" ? sky.gold : st.tint === "accent" ? sky.accent : sky.star;
    if (st.layer === 2) {
      ctx.fillStyle = rgba(c, 0.08 * b);
      ctx.beginPath();
      ctx.arc(x, y, 3.6 * r, 0, 2 * Math.PI);
      ctx.fill();
      const tw = Math.sin(tau * st.speed * 0.37 + 3 * st.phase);
      if (tw > 0.96) {
        const k = (tw - 0.96) / 0.04;
        const arm = 5 * r * k;
        ctx.strokeStyle = rgba(c, 0.7 * b * k);
        ctx.lineWidth = 0.6;
        ctx.beginPath();
        ctx.moveTo(x - arm, y);
        ctx.lineTo(x + arm, y);
        ctx.moveTo(x, y - arm);
        ctx.lineTo(x, y + arm);
        ctx.stroke();
      }
    }
    ctx.fillStyle = rgba(c, b);
    ctx.beginPath();
    ctx.arc(x, y, r, 0, 2 * Math.PI);
    ctx.fill();
  }
}

/** The figure of this cycle: its edges drawn one after another, then its stars. */
function paintFigure(sky: SkyCanvas, tau: number, f: number, placement: Placement, presence: number, phi: number, figAngle: number) {
  const { ctx } = sky;
  const fig = figures[placement.figure];
  const pts = placement.points.map(([x, y]) => turn(sky, x, y, figAngle));
  const per = fig.edges.length ? Math.min(0.35, 2.6 / fig.edges.length) : 0;
  ctx.strokeStyle = rgba(sky.accent, 0.36 * presence * f);
  ctx.lineWidth = 0.8;
  ctx.lineCap = "round";
  fig.edges.forEach(([a, b], i) => {
    const p = clamp((phi - 0.9 - i * per) / per, 0, 1);
    if (p <= 0) return;
    ctx.beginPath();
    ctx.moveTo(pts[a][0], pts[a][1]);
    ctx.lineTo(pts[a][0] + (pts[b][0] - pts[a][0]) * p, pts[a][1] + (pts[b][1] - pts[a][1]) * p);
    ctx.stroke();
  });
  pts.forEach(([x, y], i) => {
    const mag = fig.mags[i];
    const r = clamp(2.3 - 0.33 * mag, 0.9, 2.7);
    const b = clamp(1.15 - mag / 5, 0.35, 1) * (0.88 + 0.12 * Math.sin(1.3 * tau + 1.7 * i)) * presence * f;
    const c = fig.warm[i] ? sky.gold : sky.star;
    if (mag < 1.6) {
      ctx.fillStyle = rgba(c, 0.12 * b);
      ctx.beginPath();
      ctx.arc(x, y, 4 * r, 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.fillStyle = rgba(c, b);
    ctx.beginPath();
    ctx.arc(x, y, r, 0, 2 * Math.PI);
    ctx.fill();
  });
}

/** A shooting star now and then: in about two slots of three, at a seeded moment and place. */
function paintShootingStar(sky: SkyCanvas, tau: number, f: number) {
  const { ctx, w, h, star } = sky;
  const slot = Math.floor(tau / SHOOTING_SLOT_S);
  const draw = parkMiller(31 * slot + 7);
  if (draw() >= 0.35) {
    const start = 2 + 8 * draw();
    const p = (tau - slot * SHOOTING_SLOT_S - start) / 0.9;
    const hx = w * (0.35 + 0.6 * draw());
    const hy = h * (0.06 + 0.22 * draw());
    const angle = Math.PI * (0.76 + 0.1 * draw());
    if (p >= 0 && p <= 1) {
      const sp = Math.sin(Math.PI * p);
      const x = hx + Math.cos(angle) * 170 * p;
      const y = hy + Math.sin(angle) * 170 * p;
      const tail = 80 * sp + 4;
      const tx = x - Math.cos(angle) * tail;
      const ty = y - Math.sin(angle) * tail;
      const grad = ctx.createLinearGradient(tx, ty, x, y);
      grad.addColorStop(0, rgba(star, 0));
      grad.addColorStop(1, rgba(star, 0.85 * sp * f));
      ctx.strokeStyle = grad;
      ctx.lineWidth = 1.2;
      ctx.beginPath();
      ctx.moveTo(tx, ty);
      ctx.lineTo(x, y);
      ctx.stroke();
      ctx.fillStyle = rgba(star, 0.95 * sp * f);
      ctx.beginPath();
      ctx.arc(x, y, 1.4, 0, 2 * Math.PI);
      ctx.fill();
    }
  }
}
