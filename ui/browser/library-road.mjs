// Browser tests of the library's folders and cram: cram rounds by keyboard (recorded once,
// reshuffled in place, later batches), the folder tree's move, rename and subject choice, and a
// new deck. The fake shell answers the routes; the fixtures here serve library-panes.mjs too.

import { a11yScan, check, checkThemed, until } from "./helpers.mjs";

const DECK = "deck-1";

export function card(id, over = {}) {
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

export const bodies = (shell, path) => shell.reads(path).map((c) => c.args.body);

export const PNG_1X1 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

export function deckItem(id, title, folderId, over = {}) {
  return { id, title, subjectId: "s1", subjectName: "Cardiology", topicName: "General", isNew: false, createdAt: 1, updatedAt: 1,
    folderId, examCode: "NX", cardCount: 4, mastery: { new: 4, learning: 0, almost: 0, mastered: 0 }, due: 2, ...over };
}

export function libraryReply(body, over = {}) {
  const folders = [
    { id: "f1", parentId: null, kind: "deck", name: "Heart", createdAt: 1 },
    { id: "f2", parentId: "f1", kind: "deck", name: "Valves", createdAt: 1 },
    { id: "f3", parentId: null, kind: "deck", name: "Lungs", createdAt: 1 },
    { id: "t1", parentId: null, kind: "test", name: "Mocks", createdAt: 1 },
  ];
  const decks = [deckItem("d1", "Murmurs", "f2"), deckItem("d2", "Loose deck", null, { subjectName: "General", subjectId: null })];
  const test = {
    id: "q1", title: "Pharm check", subjectName: "General", topicName: "General", isNew: false, createdAt: 1, updatedAt: 1, folderId: null,
    testType: "quiz", questionCount: 1, pointsPossible: 1, attemptCount: 0, bestCorrect: null,
  };
  const deck = body.shelf === "decks" && body.sel ? decks.find((d) => d.id === body.sel) : null;
  return {
    examId: "e1",
    index: {
      folders, tests: [test], decks,
      exams: [{ id: "e1", code: "NX", name: "Exam", subjects: [{ id: "g", name: "General" }, { id: "s1", name: "Cardiology" }, { id: "s2", name: "Respiratory" }] }],
    },
    test: body.shelf !== "decks" && body.sel === "q1"
      ? { test, items: [{ stem: "Which?", type: "single", options: [{ text: "A one", is_correct: true }, { text: "B two", is_correct: false }] }], images: {}, version: "v1", labelStyle: "letter", publishedCurrent: false }
      : null,
    deck: deck ? { deck, cards: [], images: {}, publishedCurrent: false } : null,
    ...over,
  };
}

export function registerLibrary(test) {
  test("library: folder tree, move, rename and subject of items and folders", { shell: true }, async ({ page, base, shell, shot }) => {
    shell.routes["local/library"] = (body) => ({ status: 200, body: libraryReply(body) });
    shell.routes["/api/vexa/library/op"] = (body) =>
      body.op === "folder.rename" && body.name === "Loop" ? { status: 400, body: { error: "invalid", reason: "cycle" } } : { status: 200, body: { ok: true, id: "new-1" } };
    const ops = () => bodies(shell, "/api/vexa/library/op");

    await page.goto(`${base}/library?shelf=decks&sel=d1`);
    // The selected deck's folders open down to it.
    const tree = page.getByRole("list", { name: "Folders" });
    await tree.getByRole("button", { name: /Heart/ }).waitFor();
    check((await tree.getByRole("button", { name: /Heart/ }).getAttribute("aria-expanded")) === "true", "the selection's folder is open");
    check(await tree.getByRole("link", { name: /Murmurs/ }).isVisible(), "the deck in its subfolder");
    check(await tree.getByRole("button", { name: /Heart/ }).innerText().then((t) => t.includes("1 DECK · 2 DUE TODAY")), "subtree counts");

    // Change subject: the exam's subjects with General last, starting at the current one.
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Change subject" }).click();
    const subject = page.getByRole("dialog").getByLabel("Subject");
    const names = await subject.locator("option").allInnerTexts();
    check(names.join("|") === "Cardiology|Respiratory|General", `subject choices ${names}`);
    check((await subject.inputValue()) === "Cardiology", "starts at the current subject");
    check(await page.getByRole("button", { name: "Save" }).isDisabled(), "nothing to save yet");
    await subject.selectOption("General");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Subject changed.").waitFor();
    check(JSON.stringify(ops().at(-1)) === '{"op":"item.subject","kind":"deck","id":"d1","subjectId":null,"subjectName":"General"}', `subject op ${JSON.stringify(ops().at(-1))}`);

    // Move the deck: every deck folder, indented, from the shelf root.
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Move to folder" }).click();
    const group = page.getByRole("radiogroup", { name: "Folder" });
    check((await group.locator("label").allInnerTexts()).map((t) => t.trim()).join("|") === "Unfiled (shelf root)|Heart|Valves|Lungs", "move choices");
    check(await page.getByRole("button", { name: "Move", exact: true }).isDisabled(), "the current folder is no move");
    await group.getByLabel("Lungs").check();
    await page.getByRole("button", { name: "Move", exact: true }).click();
    await page.getByText("Moved.").waitFor();
    check(JSON.stringify(ops().at(-1)) === '{"op":"item.move","kind":"deck","ids":["d1"],"folderId":"f3"}', `move op ${JSON.stringify(ops().at(-1))}`);

    // A folder: its pane, rename (a refusal keeps the dialog), and a move that never offers its own subtree.
    await tree.getByRole("link", { name: "Open folder Heart" }).click();
    await page.waitForURL(`${base}/library?shelf=decks&folder=f1`);
    await page.getByRole("heading", { name: "Heart" }).waitFor();
    check(await page.getByText("1 deck · 2 cards due today").isVisible(), "folder figures");
    check((await page.getByRole("link", { name: "Cram all 4" }).getAttribute("href")) === "/flashcards/cram?folder=f1", "cram the folder");
    await page.getByRole("button", { name: "Rename" }).click();
    const name = page.getByRole("dialog").getByLabel("Folder name");
    check(await page.getByRole("button", { name: "Save" }).isDisabled(), "an unchanged name cannot be saved");
    await name.fill("  Loop ");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("A folder can't go inside itself.").waitFor();
    check(await name.isVisible(), "the dialog stays open after a refusal");
    await name.fill("Cardiac   rhythm");
    await page.keyboard.press("Enter");
    await page.getByText("Renamed.").waitFor();
    check(JSON.stringify(ops().at(-1)) === '{"op":"folder.rename","id":"f1","name":"Cardiac rhythm"}', `rename op ${JSON.stringify(ops().at(-1))}`);
    await page.getByRole("button", { name: "Move folder" }).click();
    check((await group.locator("label").allInnerTexts()).map((t) => t.trim()).join("|") === "Unfiled (shelf root)|Lungs", "no move into itself");
    await group.getByLabel("Lungs").check();
    await page.getByRole("button", { name: "Move", exact: true }).click();
    await page.getByText("Moved.").waitFor();
    check(JSON.stringify(ops().at(-1)) === '{"op":"folder.move","id":"f1","parentId":"f3"}', `folder move ${JSON.stringify(ops().at(-1))}`);
    await shot("library-folder-pane");

    await page.goto(`${base}/library?shelf=decks&folder=nope`);
    await page.getByRole("heading", { name: "Nothing here." }).waitFor();
  });

  test("library: a new deck with a subject", { shell: true }, async ({ page, base, shell }) => {
    shell.routes["local/library"] = (body) => ({ status: 200, body: libraryReply(body) });
    shell.routes["/api/vexa/library/op"] = { status: 200, body: { ok: true, id: "d2" } };
    const ops = () => bodies(shell, "/api/vexa/library/op");

    await page.goto(`${base}/library?shelf=decks`);
    await page.getByRole("button", { name: "New deck" }).click();
    const dialog = page.getByRole("dialog");
    check(await dialog.getByRole("button", { name: "Create" }).isDisabled(), "a title is needed");
    await dialog.getByLabel("Title").fill("Arrhythmias");
    // The subject choice is drawn from the theme like the title field above it, and as tall.
    await checkThemed(page, dialog.getByLabel("Subject"), { appearance: "none", "background-color": "--card", color: "--ink", "border-top-color": "--rule", "font-family": "--font-sans" }, "the subject choice");
    const heights = await Promise.all([dialog.getByLabel("Title"), dialog.getByLabel("Subject")].map(async (f) => Math.round((await f.boundingBox()).height)));
    check(heights[0] === heights[1], `the subject choice as tall as the title field (${heights})`);
    await dialog.getByLabel("Subject").selectOption("Cardiology");
    await dialog.getByRole("button", { name: "Create" }).click();
    await page.waitForURL(`${base}/library?shelf=decks&sel=d2`);
    check(JSON.stringify(ops().at(-1)) === '{"op":"deck.create","title":"Arrhythmias","subjectId":"s1","subjectName":"Cardiology","folderId":null,"examCode":"NX"}', `create ${JSON.stringify(ops().at(-1))}`);
  });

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
    await a11yScan(page, "cram");
    await page.keyboard.press("2");

    await page.getByRole("heading", { name: "You knew 2 of 3" }).waitFor();
    check(await page.getByText("67%").isVisible(), "got-it percent");
    check(await page.getByText("Cram is practice — it leaves your review schedule untouched.").isVisible(), "the practice line");
    await until("the round is recorded", () => bodies(shell, "/api/vexa/flashcards/cram").length === 1);
    const recorded = bodies(shell, "/api/vexa/flashcards/cram")[0];
    check(recorded.deckId === DECK && recorded.answered === 3 && recorded.correct === 2, `round ${JSON.stringify(recorded)}`);
    check(typeof recorded.id === "string" && recorded.id.length === 36 && recorded.durationMs >= 0, "round id and duration");
    await shot("cram-done");
    await a11yScan(page, "cram done");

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
