// The route table of the UI (history-based paths). Three layout groups: the sidebar shell, the
// bleed variant for the tutor, and bare full-window screens.

import { createBrowserRouter, type RouteObject } from "react-router";
import { AppLayout, NotFoundPage, RootElement, RouteErrorPage } from "../screens/layout";
import { ConversationPlaceholder, Placeholder, isSessionId, type PlaceholderProps } from "../screens/placeholder";

const p = (props: PlaceholderProps) => <Placeholder {...props} />;
const sessionParam = (params: Record<string, string | undefined>) => isSessionId(params.id);

const standard: RouteObject[] = [
  { index: true, element: p({ page: "home", kicker: "HOME", title: "Today", read: "local/home" }) },
  { path: "analytics", element: p({ page: "analytics", kicker: "ANALYTICS", title: "Your progress", read: "local/analytics" }) },
  { path: "exams", element: p({ page: "exams", kicker: "EXAMS", title: "Exams on this computer" }) },
  { path: "study", element: p({ page: "study", kicker: "STUDY", title: "Study", read: "local/study" }) },
  { path: "study/exam/:id", element: p({ page: "study", kicker: "STUDY", title: "Switch exam" }) },
  { path: "study/practice", element: p({ page: "practice-subjects", kicker: "PRACTICE", title: "Practice by chapter" }) },
  { path: "study/practice/:subjectId", element: p({ page: "practice", kicker: "PRACTICE", title: "Practice" }) },
  { path: "study/random", element: p({ page: "random", kicker: "RANDOM", title: "Random round" }) },
  { path: "study/mock", element: p({ page: "mock", kicker: "MOCK", title: "Mock exam" }) },
  { path: "study/duel", element: p({ page: "duel", kicker: "DUEL", title: "Duels", read: "local/duel" }) },
  { path: "study/duel/ladder", element: p({ page: "ladder", kicker: "DUEL", title: "Ladder", read: "local/duel/ladder" }) },
  { path: "review", element: p({ page: "history", kicker: "REVIEW", title: "Review" }) },
  { path: "review/history", element: p({ page: "history", kicker: "REVIEW", title: "Session history", read: "local/history" }) },
  { path: "review/bookmarks", element: p({ page: "bookmarks", kicker: "REVIEW", title: "Bookmarks" }) },
  { path: "review/mistakes", element: p({ page: "mistakes", kicker: "REVIEW", title: "Mistakes" }) },
  { path: "review/mistakes/setup", element: p({ page: "mistakes-setup", kicker: "REVIEW", title: "Mistakes round" }) },
  { path: "library", element: p({ page: "library", kicker: "LIBRARY", title: "Library", read: "local/library" }) },
  { path: "handouts", element: p({ page: "handouts", kicker: "HANDOUTS", title: "Handouts", read: "local/handouts" }) },
  { path: "handouts/notes", element: p({ page: "handout-notes", kicker: "HANDOUTS", title: "Notes" }) },
  { path: "handouts/book/:subjectId", element: p({ page: "handouts", kicker: "HANDOUTS", title: "Book" }) },
  { path: "handouts/:handoutId", element: p({ page: "handout", kicker: "HANDOUTS", title: "Handout" }) },
  { path: "settings", element: p({ page: "settings", kicker: "SETTINGS", title: "Settings", read: "local/settings" }) },
  { path: "credits", element: p({ page: "credits", kicker: "AI CREDITS", title: "AI credits", read: "local/credits" }) },
  { path: "bayanihan", element: p({ page: "bayanihan", kicker: "BAYANIHAN", title: "Bayanihan", read: "local/bayanihan" }) },
  { path: "*", element: <NotFoundPage notFound /> },
];

const bleed: RouteObject[] = [
  { path: "tutor", element: p({ page: "tutor", kicker: "TUTOR", title: "Tutor", read: "local/tutor" }) },
  { path: "tutor/:id", element: <ConversationPlaceholder /> },
];

const bare: RouteObject[] = [
  { path: "quiz/:id", element: p({ page: "quiz", kicker: "QUIZ", title: "Quiz", read: "local/quiz", check: sessionParam, body: (q) => ({ id: q.id }) }) },
  { path: "quiz/session/:id", element: p({ page: "session", kicker: "REVIEW", title: "Session", check: sessionParam }) },
  { path: "setup", element: p({ page: "setup", kicker: "SETUP", title: "Set up" }) },
  { path: "test/:id", element: p({ page: "test", kicker: "PRACTICE TEST", title: "Practice test" }) },
  { path: "flashcards/review", element: p({ page: "flashcards", kicker: "FLASHCARDS", title: "Review" }) },
  { path: "flashcards/cram", element: p({ page: "flashcards", kicker: "FLASHCARDS", title: "Cram" }) },
  { path: "ask/:id", element: p({ page: "ask", kicker: "TUTOR", title: "Question help" }) },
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
