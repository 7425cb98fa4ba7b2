// "/library": the learner's own practice tests and flashcard decks, their folders, and the
// selected item's editor. Every read is "local/library"; every change one library operation.

import { useState, type FormEvent } from "react";
import { useSearchParams } from "react-router";
import { useQueryClient } from "@tanstack/react-query";
import { Link } from "../../components/nav";
import { PageSkeleton } from "../../components/skeleton";
import { useToast } from "../../components/toast";
import { callRoute, errorText, useRoute } from "../../frame/route";
import { isItemId } from "../common/ids";
import { ReadFailure } from "../common/ReadFailure";
import { libraryErrorText } from "../test/logic";
import { DeckEditor } from "./DeckEditor";
import { TestEditor } from "./TestEditor";
import type { DeckItem, LibraryReply, Shelf, TestItem } from "./types";
import s from "./library.module.css";

/** Runs one library operation; a failure shows its toast and answers null. */
export function useLibraryOp() {
  const toast = useToast();
  const queryClient = useQueryClient();
  return async (body: object): Promise<{ id?: string } | null> => {
    const res = await callRoute<{ id?: string }>("/api/vexa/library/op", body);
    await queryClient.invalidateQueries({ queryKey: ["local"] });
    if (!res.ok) {
      toast(libraryErrorText(res.error, res.reason, errorText), "bad");
      return null;
    }
    return res.data;
  };
}

export function LibraryScreen() {
  const [params, setParams] = useSearchParams();
  const shelf: Shelf = params.get("shelf") === "decks" ? "decks" : "tests";
  const selParam = params.get("sel");
  const sel = isItemId(selParam) ? selParam : null;
  const read = useRoute<LibraryReply>("local/library", sel ? { shelf, sel } : { shelf }, { keepPrevious: true });
  const op = useLibraryOp();
  const [title, setTitle] = useState("");

  const go = (next: Shelf, id?: string | null) => {
    const p = new URLSearchParams({ shelf: next });
    if (id) p.set("sel", id);
    setParams(p);
  };

  if (!read.data) {
    if (read.isPending) return <PageSkeleton page="library" />;
    return <ReadFailure error={read.error} onRetry={() => void read.refetch()} what="Your library" back={{ href: "/", label: "Back to Today" }} />;
  }
  const { index } = read.data;
  const items: (TestItem | DeckItem)[] = shelf === "decks" ? index.decks : index.tests;

  const create = async (e: FormEvent) => {
    e.preventDefault();
    const made = await op({ op: shelf === "decks" ? "deck.create" : "test.create", title, subjectName: "General" });
    if (made?.id) {
      setTitle("");
      go(shelf, made.id);
    }
  };

  return (
    <div className={s.page}>
      <header className={s.head}>
        <div className="kicker">LIBRARY</div>
        <h1>Your library</h1>
        <div role="tablist" aria-label="Shelf" className={s.tabs}>
          <button role="tab" aria-selected={shelf === "tests"} onClick={() => go("tests")}>Practice tests</button>
          <button role="tab" aria-selected={shelf === "decks"} onClick={() => go("decks")}>Flashcard decks</button>
        </div>
      </header>
      <div className={s.columns}>
        <section className={s.list} aria-label={shelf === "decks" ? "Decks" : "Practice tests"}>
          <form onSubmit={create} className={s.create}>
            <input
              aria-label={shelf === "decks" ? "New deck title" : "New test title"}
              placeholder={shelf === "decks" ? "New deck title" : "New practice test title"}
              value={title}
              maxLength={120}
              onChange={(e) => setTitle(e.target.value)}
            />
            <button type="submit" disabled={!title.trim()}>{shelf === "decks" ? "Create deck" : "Create test"}</button>
          </form>
          {items.length === 0 && <p className={s.empty}>{shelf === "decks" ? "No decks yet." : "No practice tests yet."}</p>}
          <ul>
            {items.map((item) => (
              <li key={item.id}>
                <button className={item.id === sel ? s.current : undefined} aria-current={item.id === sel} onClick={() => go(shelf, item.id)}>
                  <span className={s.title}>{item.title || "Untitled"}</span>
                  <span className={s.meta}>
                    {"cardCount" in item
                      ? `${item.cardCount} card${item.cardCount === 1 ? "" : "s"} · ${item.due} due`
                      : `${item.questionCount} question${item.questionCount === 1 ? "" : "s"}`}
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </section>
        <section className={s.detail}>
          {shelf === "decks" && read.data.deck && <DeckEditor key={read.data.deck.deck.id} detail={read.data.deck} onDeleted={() => go("decks")} />}
          {shelf === "tests" && read.data.test && <TestEditor key={read.data.test.test.id} detail={read.data.test} onDeleted={() => go("tests")} />}
          {!read.data.deck && !read.data.test && (
            <p className={s.empty}>
              {sel ? "That item is gone — it may have been deleted on another device." : "Choose an item, or create one."}{" "}
              {sel && <Link href={`/library?shelf=${shelf}`}>Back to the list</Link>}
            </p>
          )}
        </section>
      </div>
    </div>
  );
}

export default LibraryScreen;
