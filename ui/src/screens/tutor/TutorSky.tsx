// The slowly turning night sky behind the empty tutor stage. Drawn on a canvas at most ~30 times
// a second and only while sky time moves: sky time stands still while the window has no focus,
// while the learner types, and entirely under reduced motion (one still frame). What a frame
// paints is `skyPaint.ts`.

import { useEffect, useRef } from "react";
import { measureSky, paintSky, type SkyCanvas, type SkyClick } from "./skyPaint";
import s from "./tutor.module.css";

const STILL_AT_S = 26.5;
const FRAME_MS = 1000 / 30 - 2;
const TYPING_PAUSE_MS = 1200;

export function TutorSky() {
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const el = canvas.current;
    const ctx = el?.getContext("2d");
    if (!el || !ctx) return;
    let sky: SkyCanvas;
    let skyTime = 0;
    let drawnAt = -1;
    let lastFrame = 0;
    let lastInput = -Infinity;
    let click: SkyClick = null;
    let raf = 0;
    const reduced = window.matchMedia("(prefers-reduced-motion: reduce)");

    const measure = () => {
      sky = measureSky(el, ctx);
      drawnAt = -1;
    };
    const frame = (tau: number, still: boolean) => paintSky(sky, tau, still, click);

    const tick = (now: number) => {
      raf = requestAnimationFrame(tick);
      if (now - lastFrame < FRAME_MS) return;
      const dt = lastFrame ? Math.min(0.1, (now - lastFrame) / 1000) : 0;
      lastFrame = now;
      if (document.hasFocus() && now - lastInput > TYPING_PAUSE_MS) skyTime += dt;
      if (skyTime !== drawnAt) {
        drawnAt = skyTime;
        frame(skyTime, false);
      }
    };
    const start = () => {
      cancelAnimationFrame(raf);
      raf = 0;
      if (reduced.matches) {
        frame(STILL_AT_S, true);
        return;
      }
      lastFrame = 0;
      raf = requestAnimationFrame(tick);
    };

    const onInput = () => {
      lastInput = performance.now();
    };
    const stage = el.parentElement;
    const onPress = (e: PointerEvent) => {
      const rect = el.getBoundingClientRect();
      click = { x: e.clientX - rect.left, y: e.clientY - rect.top, at: skyTime };
    };
    const resize = new ResizeObserver(() => {
      measure();
      if (reduced.matches) frame(STILL_AT_S, true);
    });
    measure();
    resize.observe(el);
    document.addEventListener("input", onInput, true);
    stage?.addEventListener("pointerdown", onPress);
    reduced.addEventListener("change", start);
    start();
    return () => {
      cancelAnimationFrame(raf);
      resize.disconnect();
      document.removeEventListener("input", onInput, true);
      stage?.removeEventListener("pointerdown", onPress);
      reduced.removeEventListener("change", start);
    };
  }, []);

  return <canvas ref={canvas} className={s.sky} aria-hidden="true" tabIndex={-1} />;
}
