// The route table of the UI (history-based paths). Three layout groups: the sidebar shell, the
// bleed variant for the tutor, and bare full-window screens.
//
// Every screen is its own chunk, loaded when its route is first shown (the page's skeleton stands
// in meanwhile), so the first load carries only the frame and the screen on display.

import { lazy, Suspense, useEffect, useRef, type ComponentType, type ReactNode } from "react";
import type { RouteObject } from "react-router";
import { createBrowserRouter, useParams } from "react-router";
import { inShell } from "../frame/bridge";
import { prefetchRoute } from "../frame/route";
import { PageSkeleton } from "../components/skeleton";
import { NotFoundPage } from "../components/NotFoundPage";
import { RootElement } from "../components/protection";
import { AppLayout, RouteErrorPage } from "./layout";
import { SignInReturn } from "../screens/account/SignInReturn";

/**
 * Starts the screen's read (body {id: the path parameter}), and inside the shell the other reads
 * it makes with an empty body, while its code is still loading. It
 * runs as the route renders: a navigation renders the new route in the background until the
 * screen's code has arrived, and effects would wait for that. Starting a read that is already
 * running or fresh does nothing.
 *
 * Every visit starts the screen's read here, so the screen takes what this read met, a failure
 * too (`readAhead` of `useRoute`). Once the screen is up (`shown`: its code has arrived and this
 * route has been on screen), it reads another id itself: a read started here as well could fail
 * before the screen took it over, and the screen would then send the same read again.
 */
function ReadAhead({ path, param, also = [], shown, children }: { path: string; param: string; also?: string[]; shown: () => boolean; children: ReactNode }) {
  const id = useParams()[param] ?? "";
  const committed = useRef(false);
  useEffect(() => {
    committed.current = true;
  }, []);
  if (!committed.current || !shown()) prefetchRoute(path, { id });
  if (inShell()) for (const other of also) prefetchRoute(other);
  return children;
}

/**
 * A screen's code, imported on first use or ahead of it (`ahead`); `loaded` answers it once it
 * has arrived. A failed import is tried again on the next use.
 */
function screenCode<M>(load: () => Promise<M>) {
  let module: M | undefined;
  let pending: Promise<M> | undefined;
  const code = () =>
    (pending ??= load().then(
      (m) => (module = m),
      (e: unknown) => {
        pending = undefined;
        throw e;
      },
    ));
  return Object.assign(code, { loaded: () => module, ahead: () => void code().catch(() => {}) });
}

/**
 * A lazily loaded screen behind its page's skeleton. A screen whose code has already arrived
 * (`loaded`) renders at once: suspending only to resume a moment later would still commit the
 * skeleton, and React then holds the screen back until the skeleton has been up for 300 ms.
 */
function screen(page: string, load: () => Promise<ComponentType>, loaded?: () => ComponentType | undefined): ReactNode {
  const Screen = lazy(() => {
    const ready = loaded?.();
    // A thenable that answers at once: React takes the screen without suspending.
    if (ready) return { then: (take: (m: { default: ComponentType }) => void) => take({ default: ready }) } as unknown as Promise<{ default: ComponentType }>;
    return load().then((m) => ({ default: m }));
  });
  return (
    <Suspense fallback={<PageSkeleton page={page} />}>
      <Screen />
    </Suspense>
  );
}

/** Every link on the screen opens the reader: its code (with the formula typesetter) is loaded
 * while the screen sits idle, so opening a handout waits only for the handout. */
function LoadsReader({ children }: { children: ReactNode }) {
  useEffect(() => {
    const w = window as unknown as { requestIdleCallback?: (f: () => void, o: { timeout: number }) => number; cancelIdleCallback?: (h: number) => void };
    if (w.requestIdleCallback && w.cancelIdleCallback) {
      const handle = w.requestIdleCallback(reader.ahead, { timeout: 2000 });
      return () => w.cancelIdleCallback!(handle);
    }
    const timer = window.setTimeout(reader.ahead, 300);
    return () => window.clearTimeout(timer);
  }, []);
  return children;
}

const study = () => import("../screens/study/StudyHub");
const practice = () => import("../screens/study/Practice");
const randomMock = () => import("../screens/study/RandomMock");
const shelves = () => import("../screens/handouts/Shelves");
const reader = screenCode(() => import("../screens/handouts/Reader"));
const stats = {
  home: () => import("../screens/stats/HomeScreen"),
  analytics: () => import("../screens/stats/AnalyticsScreen"),
  history: () => import("../screens/stats/HistoryScreen"),
  review: () => import("../screens/stats/ReviewScreen"),
};

const tutor = () => import("../screens/tutor/TutorScreen");

const standard: RouteObject[] = [
  { index: true, element: screen("home", () => stats.home().then((m) => m.HomeScreen)) },
  { path: "analytics", element: screen("analytics", () => stats.analytics().then((m) => m.AnalyticsScreen)) },
  { path: "exams", element: screen("exams", () => import("../screens/exams/ExamsScreen").then((m) => m.ExamsScreen)) },
  { path: "study", element: screen("study", () => study().then((m) => m.StudyHubScreen)) },
  { path: "study/exam/:id", element: screen("switch-exam", () => study().then((m) => m.ExamSwitchScreen)) },
  { path: "study/practice", element: screen("practice-subjects", () => practice().then((m) => m.PracticeChaptersScreen)) },
  { path: "study/practice/:subjectId", element: screen("practice", () => practice().then((m) => m.PracticeTopicScreen)) },
  { path: "study/random", element: screen("random", () => randomMock().then((m) => m.RandomSetupScreen)) },
  { path: "study/mock", element: screen("mock", () => randomMock().then((m) => m.MockSetupScreen)) },
  { path: "study/duel", element: screen("duel", () => import("../screens/duel/DuelScreen").then((m) => m.DuelScreen)) },
  { path: "study/duel/ladder", element: screen("ladder", () => import("../screens/duel/LadderScreen").then((m) => m.LadderScreen)) },
  { path: "review", element: screen("history", () => stats.history().then((m) => m.ReviewRedirect)) },
  { path: "review/history", element: screen("history", () => stats.history().then((m) => m.HistoryScreen)) },
  { path: "review/bookmarks", element: screen("bookmarks", () => stats.review().then((m) => m.BookmarksScreen)) },
  { path: "review/mistakes", element: screen("mistakes", () => stats.review().then((m) => m.MistakesScreen)) },
  { path: "review/mistakes/setup", element: screen("mistakes-setup", () => stats.review().then((m) => m.MistakesSetupScreen)) },
  { path: "library", element: screen("library", () => import("../screens/library/LibraryScreen").then((m) => m.LibraryScreen)) },
  { path: "handouts", element: <LoadsReader>{screen("handouts", () => shelves().then((m) => m.HandoutsIndex))}</LoadsReader> },
  { path: "handouts/notes", element: <LoadsReader>{screen("handout-notes", () => shelves().then((m) => m.HandoutNotes))}</LoadsReader> },
  { path: "handouts/book/:subjectId", element: <LoadsReader>{screen("handout-book", () => shelves().then((m) => m.HandoutBook))}</LoadsReader> },
  {
    path: "handouts/:handoutId",
    element: (
      <ReadAhead path="local/handout" param="handoutId" also={["local/handout-audio-index"]} shown={() => !!reader.loaded()}>
        {screen("handout", () => reader().then((m) => m.HandoutRoute), () => reader.loaded()?.HandoutRoute)}
      </ReadAhead>
    ),
  },
  { path: "settings", element: screen("settings", () => import("../screens/settings/SettingsScreen").then((m) => m.SettingsScreen)) },
  { path: "credits", element: screen("credits", () => import("../screens/credits/CreditsScreen").then((m) => m.CreditsScreen)) },
  { path: "bayanihan", element: screen("bayanihan", () => import("../screens/bayanihan/BayanihanScreen").then((m) => m.BayanihanScreen)) },
  // Shows the account gate until the account is ready, then returns to a safe "next" path.
  { path: "sign-in", element: <SignInReturn /> },
  { path: "*", element: <NotFoundPage notFound /> },
];

const bleed: RouteObject[] = [
  { path: "tutor", element: screen("tutor", () => tutor().then((m) => m.TutorHomeScreen)) },
  { path: "tutor/:id", element: screen("tutor", () => tutor().then((m) => m.TutorConversationScreen)) },
];

const bare: RouteObject[] = [
  { path: "quiz/:id", element: screen("quiz", () => import("../screens/quiz/QuizScreen").then((m) => m.QuizScreen)) },
  { path: "quiz/session/:id", element: screen("session", () => stats.history().then((m) => m.SessionReviewScreen)) },
  { path: "setup", element: screen("setup", () => import("../screens/setup/SetupWizard").then((m) => m.SetupWizardScreen)) },
  { path: "test/:id", element: screen("test", () => import("../screens/own-test/OwnTest").then((m) => m.OwnTestRoute)) },
  { path: "flashcards/review", element: screen("flashcards", () => import("../screens/flashcards/Review").then((m) => m.ReviewRoute)) },
  { path: "flashcards/cram", element: screen("flashcards", () => import("../screens/flashcards/Cram").then((m) => m.CramRoute)) },
  { path: "ask/:id", element: screen("tutor", () => import("../screens/tutor/QuestionHelp").then((m) => m.QuestionHelpScreen)) },
];

export const routes: RouteObject[] = [
  {
    element: <RootElement />,
    children: [
      { element: <AppLayout />, errorElement: <RouteErrorPage />, children: standard },
      { element: <AppLayout bleed />, errorElement: <RouteErrorPage />, children: bleed },
      { element: <AppLayout bare />, errorElement: <RouteErrorPage />, children: bare },
    ],
  },
];

export function createRouter() {
  return createBrowserRouter(routes);
}
