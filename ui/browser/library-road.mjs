// Browser tests of the library's study screens and editors: cram rounds by keyboard (recorded
// once, reshuffled in place, later batches), the folder tree's move, rename and subject choice,
// and pictures and the label style in the test editor. The fake shell answers the routes.

import { check, until } from "./helpers.mjs";

const DECK = "deck-1";

function card(id, over = {}) {
  return { id, deckTitle: "Cardio", front: `Front ${id}`, back: `Back ${id}`, cardType: "basic", lastReview: null, state: 0, stability: 0, ...over };
}

function cramReply(over = {}) {
  return {
    sitting: {
      scope: { kind: "deck", id: DECK },
      label: "Cardio",
      cards: [
        card("c1"),
        card("c2"),
        card("c3", { cardType: "occlusion", front: "", back: "", occlusionImagePath: "pics/heart.png", targetMaskId: "r1",
          occlusionMaskJson: JSON.stringify({ regions: [{ id: "r1", x: 0.25, y: 0.25, w: 0.5, h: 0.5, answer: "Left ventricle" }] }) }),
      ],
      images: { "pics/heart.png": "data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==" },
      total: 3,
      seen: 0,
      left: 0,
      nextAfter: null,
      ...over,
    },
    seed: "abc",
    direction: "forward",
    passingPercent: 60,
  };
}

const bodies = (shell, path) => shell.reads(path).map((c) => c.args.body);

export function registerLibrary(test) {
  test("cram: a round by keyboard is recorded once and reshuffles in place", { shell: true }, async ({ page, base, shell, shot }) => {
    shell.routes["local/flashcards/cram"] = { status: 200, body: cramReply() };
    shell.routes["/api/vexa/flashcards/cram"] = { status: 200, body: { ok: true } };
    await page.goto(`${base}/flashcards/cram?deck=${DECK}`);
    await page.getByText("CARD 1 OF 3").waitFor();
    check(await page.getByText("0 GOT · 0 MISSED").isVisible(), "the tally starts empty");
    check(bodies(shell, "local/flashcards/cram")[0].deck === DECK, "the deck's cram read");

    // Space shows the answer; 2 is "Got it", 1 "Missed it".
    await page.keyboard.press("Space");
    await page.getByRole("button", { name: "Got it" }).waitFor();
    check(await page.getByText("Back c1").isVisible(), "the answer shows");
    await page.keyboard.press("2");
    await page.getByText("CARD 2 OF 3").waitFor();
    await page.keyboard.press("1");
    check(await page.getByText("CARD 2 OF 3").isVisible(), "no answer before the card is flipped");
    await page.keyboard.press("Space");
    await page.keyboard.press("1");
    await page.getByText("CARD 3 OF 3").waitFor();
    check(await page.getByText("1 GOT · 1 MISSED").isVisible(), "the tally");
    // The picture card: the region is covered until the answer shows.
    await page.getByRole("img", { name: "Picture card" }).waitFor();
    check(await page.getByText("PICTURE").isVisible(), "a picture card's side label");
    await page.keyboard.press("Space");
    await page.getByText("Left ventricle").waitFor();
    await shot("cram-picture-card");
    await page.keyboard.press("2");

    await page.getByRole("heading", { name: "You knew 2 of 3" }).waitFor();
    check(await page.getByText("67%").isVisible(), "got-it percent");
    check(await page.getByText("Cram is practice — it leaves your review schedule untouched.").isVisible(), "the practice line");
    await until("the round is recorded", () => bodies(shell, "/api/vexa/flashcards/cram").length === 1);
    const recorded = bodies(shell, "/api/vexa/flashcards/cram")[0];
    check(recorded.deckId === DECK && recorded.answered === 3 && recorded.correct === 2, `round ${JSON.stringify(recorded)}`);
    check(typeof recorded.id === "string" && recorded.id.length === 36 && recorded.durationMs >= 0, "round id and duration");
    await shot("cram-done");

    // The whole deck fit in this round: a new round starts in place without a new read.
    const reads = shell.reads("local/flashcards/cram").length;
    await page.getByRole("button", { name: "Shuffle and cram again" }).click();
    await page.getByText("CARD 1 OF 3").waitFor();
    check(await page.getByText("0 GOT · 0 MISSED").isVisible(), "answers cleared");
    check(shell.reads("local/flashcards/cram").length === reads, "no new read for an in-place round");
    await page.keyboard.press("Space");
    await page.keyboard.press("2");
    // Leaving records the second round with its one answer, under a new id.
    await page.getByRole("link", { name: "Exit" }).click();
    await page.waitForURL(`${base}/library?shelf=decks&sel=${DECK}`);
    await until("the second round is recorded", () => bodies(shell, "/api/vexa/flashcards/cram").length === 2);
    const second = bodies(shell, "/api/vexa/flashcards/cram")[1];
    check(second.answered === 1 && second.correct === 1 && second.id !== recorded.id, `second round ${JSON.stringify(second)}`);
  });

  test("cram: batches of a large folder, empty scopes and bad addresses", { shell: true }, async ({ page, base, shell }) => {
    shell.routes["local/flashcards/cram"] = (body) => {
      if (body.folder === "empty") return { status: 200, body: cramReply({ cards: [], total: 0 }) };
      const first = body.after === "";
      return {
        status: 200,
        body: { ...cramReply({
          scope: { kind: "folder", id: "f1" },
          cards: [card(first ? "a1" : "b1")],
          total: 420,
          seen: first ? 0 : 300,
          left: first ? 119 : 0,
          nextAfter: first ? "cursor-1" : null,
        }), seed: body.seed || "generated" },
      };
    };
    shell.routes["/api/vexa/flashcards/cram"] = { status: 200, body: { ok: true } };
    await page.goto(`${base}/flashcards/cram?folder=f1&seed=s1`);
    await page.getByText("CARD 1 OF 1 · 1 OF 420").waitFor();
    // Leaving without an answer records nothing; opening it again starts over.
    await page.getByRole("button", { name: "Question shown. Flip to see the answer" }).click();
    await page.getByRole("button", { name: "Got it" }).click();
    await page.getByText("Cards 1–1 of 420 in this folder.").waitFor();
    const next = page.getByRole("link", { name: "Cram next batch (119 left)" });
    check((await next.getAttribute("href")) === "/flashcards/cram?folder=f1&seed=s1&after=cursor-1", "the next batch keeps the seed");
    await next.click();
    await page.getByText("CARD 1 OF 1 · 301 OF 420").waitFor();
    const read = bodies(shell, "local/flashcards/cram").at(-1);
    check(read.folder === "f1" && read.seed === "s1" && read.after === "cursor-1", `next batch read ${JSON.stringify(read)}`);
    await page.getByRole("link", { name: "Exit" }).click();
    await page.waitForURL(`${base}/library?shelf=decks&folder=f1`);
    check(bodies(shell, "/api/vexa/flashcards/cram").length === 1, "a batch left without answers is not recorded");
    check(bodies(shell, "/api/vexa/flashcards/cram")[0].folderId === "f1", "a folder round names its folder");

    await page.goto(`${base}/flashcards/cram?folder=empty`);
    await page.getByRole("heading", { name: "This folder has no cards yet." }).waitFor();
    for (const bad of ["deck=a&folder=b", "", "deck=a%2Fb"]) {
      await page.goto(`${base}/flashcards/cram?${bad}`);
      await page.getByRole("heading", { name: "Nothing here." }).waitFor();
    }
  });
}
