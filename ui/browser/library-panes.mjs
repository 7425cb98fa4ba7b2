// Browser tests of the library's list and panes: subject chips, search and the week groups of a
// shelf; the question editor (an edit saved in its place) and the card editor (pictures, checks, saves
// refused elsewhere); and a review sitting by keyboard with a picture card, the direction menu and its
// summary.

import { a11yScan, check, checkThemed, until } from "./helpers.mjs";
import { bodies, card, deckItem, libraryReply, PNG_1X1 } from "./library-road.mjs";

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
const PIC = "data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==";

const texts = async (locator) => (await locator.allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());

async function choosePicture(page, button) {
  const chooser = page.waitForEvent("filechooser");
  await button.click();
  await (await chooser).setFiles({ name: "tiny.png", mimeType: "image/png", buffer: Buffer.from(PNG_1X1, "base64") });
}

/** The test "q1" of the library as a small stateful store: a save replaces its stored questions
 *  (kept as the library keeps them) and moves its version on; a save of an older version, or any
 *  while `refuse` is set, is refused as changed elsewhere. */
function storedTest(shell, items) {
  const stored = { items, version: 1, labelStyle: "letter", refuse: false };
  shell.routes["local/library"] = (body) => {
    const reply = libraryReply(body);
    if (reply.test) {
      Object.assign(reply.test, {
        items: stored.items, version: `v${stored.version}`, labelStyle: stored.labelStyle,
        test: { ...reply.test.test, questionCount: stored.items.length, pointsPossible: null },
      });
    }
    return { status: 200, body: reply };
  };
  shell.routes["/api/vexa/library/op"] = (body) => {
    if (body.op !== "test.questions") return { status: 200, body: { ok: true } };
    if (stored.refuse || body.version !== `v${stored.version}`) return { status: 409, body: { error: "changed" } };
    stored.items = body.items.map((q) => ({ stem: q.stem, type: q.type, select_n: q.selectN, stemImage: q.stemImage, explanation: q.explanation,
      explanationImage: q.explanationImage, options: q.options.map((o) => ({ text: o.text, is_correct: o.isCorrect, image: o.image })) }));
    stored.labelStyle = body.labelStyle;
    stored.version += 1;
    return { status: 200, body: { ok: true } };
  };
  return stored;
}

export function registerLibraryPanes(test) {
  test("library: subject chips, search, week groups and rows", { shell: true }, async ({ page, base, shell, shot }) => {
    const now = Date.now();
    const opened = new Set();
    shell.routes["local/library"] = (body) => {
      const reply = libraryReply(body);
      reply.index.decks = [
        ...reply.index.decks,
        deckItem("d3", "Fresh rhythms", null, { subjectName: "Respiratory", createdAt: now - 2 * HOUR, isNew: !opened.has("d3"), due: 0 }),
        deckItem("d4", "Asthma", null, { subjectName: "Respiratory", createdAt: now - 3 * DAY, cardCount: 5, due: 1,
          mastery: { new: 2, learning: 1, almost: 1, mastered: 1 }, published: { listingId: "L1" } }),
      ];
      Object.assign(reply.index.tests[0], { questionCount: 20, bestCorrect: 14, pointsPossible: 20, attemptCount: 3 });
      const deck = reply.index.decks.find((d) => d.id === body.sel);
      reply.deck = body.shelf === "decks" && deck ? { deck, cards: [], images: {}, publishedCurrent: true } : null;
      return { status: 200, body: reply };
    };
    shell.routes["/api/vexa/bayanihan/publish"] = { status: 200, body: { ok: true, listingId: "L2" } };
    shell.routes["/api/vexa/library/op"] = (body) => {
      if (body.op === "item.opened") opened.add(body.id);
      return { status: 200, body: { ok: true } };
    };
    const ops = () => bodies(shell, "/api/vexa/library/op");

    await page.goto(`${base}/library?shelf=decks`);
    await page.getByRole("heading", { name: "Library" }).waitFor();
    const tabs = page.getByRole("group", { name: "Shelf" });
    check((await texts(tabs.getByRole("link"))).join("|") === "Practice Tests 1|Decks 4", `shelf tabs ${await texts(tabs.getByRole("link"))}`);
    await page.getByText("4 DECKS · 5 DUE TODAY · RECENT FIRST").waitFor();
    check((await page.getByRole("link", { name: "Review all · 5" }).getAttribute("href")) === "/flashcards/review", "review every due deck");

    // Unfiled decks in two groups; the filed one stays in its folder.
    const week = page.getByRole("list", { name: "This week" });
    const earlier = page.getByRole("list", { name: "Earlier" });
    // Rows start with their titles.
    const listed = async (list, titles) => {
      const rows = await texts(list.getByRole("link"));
      return rows.length === titles.length && rows.every((r, i) => r.startsWith(`${titles[i]} `));
    };
    check(await listed(week, ["Fresh rhythms", "Asthma"]), `this week's decks ${await texts(week.getByRole("link"))}`);
    check(await listed(earlier, ["Loose deck"]), `earlier decks ${await texts(earlier.getByRole("link"))}`);
    const fresh = (await texts(week.getByRole("link").first()))[0];
    check(fresh.includes("NEW") && fresh.includes("4 CARDS · NOT STARTED") && fresh.includes("2H AGO"), `a new deck's row ${fresh}`);
    const asthma = (await texts(week.getByRole("link").nth(1)))[0];
    check(asthma.includes("SHARED") && asthma.includes("1 DUE") && asthma.includes("5 CARDS · 1/5 MASTERED"), `a shared deck's row ${asthma}`);

    // Subject chips: General last; the active chip pressed again clears the filter.
    const chips = page.getByRole("group", { name: "Subjects" });
    check((await texts(chips.getByRole("button"))).join("|") === "All|Cardiology|Respiratory|General", `chips ${await texts(chips.getByRole("button"))}`);
    await chips.getByRole("button", { name: "Respiratory" }).click();
    await earlier.waitFor({ state: "detached" });
    check(await week.getByRole("link").count() === 2, "the chip keeps its subject's decks");
    await chips.getByRole("button", { name: "Respiratory" }).press("Enter");
    await earlier.waitFor();
    check((await chips.getByRole("button", { name: "All" }).getAttribute("aria-pressed")) === "true", "All is active again");

    // Search lists matches flat (the filed deck too) and says when nothing matches.
    const search = page.getByRole("searchbox", { name: "Search" });
    check((await search.getAttribute("placeholder")) === "Search decks", "search placeholder");
    await search.fill("  MURM");
    const results = page.getByRole("list", { name: "Search results" });
    await results.waitFor();
    check(await listed(results, ["Murmurs"]), `a deck inside a folder is found ${await texts(results.getByRole("link"))}`);
    check(await page.getByRole("list", { name: "Folders" }).count() === 0, "no tree while searching");
    await search.fill("valves cardiology");
    await page.getByText("Nothing matches that search. Try a different title or topic.").waitFor();
    await search.fill("");
    await week.waitFor();

    // A new deck is marked opened once; selecting it again later sends nothing.
    await week.getByRole("link", { name: /Fresh rhythms/ }).click();
    await page.waitForURL(`${base}/library?shelf=decks&sel=d3`);
    await until("item.opened", () => ops().some((o) => o.op === "item.opened"));
    check(JSON.stringify(ops().find((o) => o.op === "item.opened")) === '{"op":"item.opened","kind":"deck","id":"d3"}', "opened op");
    await until("the refreshed row without NEW", async () => !(await texts(week.getByRole("link").first()))[0].includes("NEW"));
    await earlier.getByRole("link", { name: /Loose deck/ }).click();
    await page.waitForURL(`${base}/library?shelf=decks&sel=d2`);
    await page.getByRole("heading", { name: "Loose deck" }).waitFor();
    await week.getByRole("link", { name: /Fresh rhythms/ }).click();
    await page.getByRole("heading", { name: "Fresh rhythms" }).waitFor();
    check(ops().filter((o) => o.op === "item.opened").length === 1, "opened once");
    // A published deck whose copy is current offers Unpublish only.
    await week.getByRole("link", { name: /Asthma/ }).click();
    await page.getByRole("heading", { name: "Asthma" }).waitFor();
    await page.getByRole("button", { name: "More actions" }).click();
    check((await texts(page.getByRole("menu").getByRole("menuitem"))).join("|") === "Rename|Change subject|Move to folder|Unpublish|Delete", "menu of a published deck");
    await page.keyboard.press("Escape");
    await shot("library-shelf-groups");
    // Publishing an unpublished deck: its catalog, its card count and an optional description.
    await earlier.getByRole("link", { name: /Loose deck/ }).click();
    await page.getByRole("heading", { name: "Loose deck" }).waitFor();
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Publish to Bayanihan" }).click();
    const publish = page.getByRole("dialog", { name: "Publish to Bayanihan" });
    check((await texts(publish.locator("dl > div"))).join("|") === "CATALOG NX|CARDS 4", `publish lines ${await texts(publish.locator("dl > div"))}`);
    await publish.getByLabel("Description (optional)").fill("  Murmurs by valve  ");
    await publish.getByRole("button", { name: "Publish", exact: true }).click();
    await page.getByText("Published to Bayanihan.").waitFor();
    check(JSON.stringify(bodies(shell, "/api/vexa/bayanihan/publish")[0]) === '{"kind":"deck","id":"d2","description":"Murmurs by valve","examCode":"NX"}',
      `publish body ${JSON.stringify(bodies(shell, "/api/vexa/bayanihan/publish")[0])}`);

    // The tests shelf: a test's best score in its row.
    await tabs.getByRole("link", { name: /Practice Tests/ }).click();
    await page.getByText("1 PRACTICE TEST · RECENT FIRST").waitFor();
    check((await texts(page.getByRole("link", { name: /Pharm check/ })))[0].includes("20 Q · BEST 14/20 · 70% · 3 ATTEMPTS"), "best score meta");
    check(await page.getByRole("group", { name: "Subjects" }).count() === 0, "one subject: no chips");

    shell.routes["local/library"] = (body) => {
      const reply = libraryReply(body);
      Object.assign(reply.index, { folders: [], decks: [] });
      return { status: 200, body: reply };
    };
    await page.goto(`${base}/library?shelf=decks`);
    await page.getByText("No decks yet.").waitFor();
    check(await page.getByText("Make one here, have the Tutor build one on your phone, or get one from Bayanihan.").isVisible(), "empty shelf line");
  });

  test("library: the question editor writes one question at a time", { shell: true }, async ({ page, base, shell, shot }) => {
    const stored = storedTest(shell, [{ stem: "Which?", type: "single", options: [{ text: "A one", is_correct: true }, { text: "B two", is_correct: false }] }]);
    shell.routes["/api/vexa/library/image"] = { status: 200, body: { path: "pictures/q1/abc.webp", sha256: "ab".repeat(32) } };
    const saves = () => bodies(shell, "/api/vexa/library/op").filter((o) => o.op === "test.questions");

    await page.goto(`${base}/library?shelf=tests&sel=q1`);
    await page.getByRole("heading", { name: "Pharm check" }).waitFor();
    check(await page.getByText("PRACTICE TEST", { exact: true }).isVisible(), "kicker");
    check((await page.getByRole("link", { name: "Start quiz" }).getAttribute("href")) === "/test/q1", "start the quiz");
    const rows = page.getByRole("list", { name: "Questions" });
    check((await texts(rows.getByRole("listitem"))).join("|").includes("SINGLE ANSWER · KEY A"), "row meta");

    // A new question: the first broken rule shows and blocks both saves.
    await page.getByRole("button", { name: "Add question" }).click();
    const dialog = page.getByRole("dialog", { name: "Add question" });
    // (Each limited field has its own status line, empty until a paste is cut.)
    const problem = dialog.getByRole("status").filter({ hasText: /\S/ });
    check((await problem.innerText()) === "Write the question stem.", "stem first");
    check(await dialog.getByRole("button", { name: "Save", exact: true }).isDisabled(), "no save yet");
    // Each field takes what the library takes, in UTF-16 units: a stem 8,000, a choice 2,000, an
    // explanation 12,000. Text past that never goes in.
    const limited = [[dialog.getByLabel("Question", { exact: true }), 8000], [dialog.getByRole("textbox", { name: "Choice A", exact: true }), 2000], [dialog.getByLabel("Explanation", { exact: true }), 12000]];
    for (const [field, max] of limited) {
      await field.fill(`\u{1F9EA}${"a".repeat(max)}`);
      const kept = await field.inputValue();
      check(kept.length === max && kept.startsWith("\u{1F9EA}"), `${max} units kept of ${max + 2}: ${kept.length}`);
      await field.fill("");
    }
    await dialog.getByLabel("Question", { exact: true }).focus();
    await page.keyboard.type("Which are beta blockers?");
    check((await problem.innerText()) === "Every option needs text or an image.", "options next");
    for (const [label, text] of [["A", "Metoprolol"], ["B", "Lisinopril"], ["C", "Atenolol"], ["D", "Amlodipine"]]) {
      await dialog.getByRole("textbox", { name: `Choice ${label}`, exact: true }).fill(text);
    }
    check((await problem.innerText()) === "Mark exactly one correct option.", "one correct for single");
    await dialog.getByLabel("Type").selectOption("Select all that apply");
    await dialog.getByRole("checkbox", { name: "Choice A is correct" }).press("Space");
    await dialog.getByRole("checkbox", { name: "Choice C is correct" }).click();
    await problem.waitFor({ state: "detached" });
    // Two correct of four: Select N starts at 2.
    await dialog.getByLabel("Type").selectOption("Select N");
    check((await dialog.getByLabel("N", { exact: true }).inputValue()) === "2", "N from the correct options");
    await dialog.getByLabel("N", { exact: true }).fill("1");
    check((await problem.innerText()) === "Mark exactly 1 correct option.", "N against the marks");
    await dialog.getByLabel("N", { exact: true }).fill("2");
    await dialog.getByRole("button", { name: "Remove choice D" }).click();
    check(await dialog.getByRole("textbox", { name: "Choice D", exact: true }).count() === 0, "three choices left");
    await choosePicture(page, dialog.getByRole("button", { name: "Add question picture" }));
    await dialog.getByRole("img", { name: "question picture" }).waitFor();
    await dialog.getByRole("button", { name: "Preview" }).click();
    await dialog.getByText("Atenolol").waitFor();
    await shot("library-question-preview");
    await dialog.getByRole("button", { name: "Edit" }).click();

    await dialog.getByRole("button", { name: "Save & add another" }).click();
    await page.getByText("Saved.").waitFor();
    const first = saves().at(-1);
    check(first.version === "v1" && first.labelStyle === "letter" && first.items.length === 2, `save ${JSON.stringify(first).slice(0, 200)}`);
    check(JSON.stringify(first.items[1]) === JSON.stringify({
      stem: "Which are beta blockers?", type: "select_n", selectN: 2, stemImage: "pictures/q1/abc.webp", explanation: "", explanationImage: null,
      options: [{ text: "Metoprolol", isCorrect: true, image: null }, { text: "Lisinopril", isCorrect: false, image: null }, { text: "Atenolol", isCorrect: true, image: null }],
    }), `the new question ${JSON.stringify(first.items[1])}`);
    check(JSON.stringify(first.images) === JSON.stringify({ "pictures/q1/abc.webp": "ab".repeat(32) }), "the upload goes with the save");
    // A fresh, empty editor follows; Escape closes it.
    await until("a fresh editor", async () => (await dialog.getByLabel("Question", { exact: true }).inputValue()) === "");
    await until("the focus in its question field", () => dialog.getByLabel("Question", { exact: true }).evaluate((el) => el === document.activeElement));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await until("the second row", async () => (await rows.getByRole("listitem").count()) === 2);
    check((await texts(rows.getByRole("listitem").nth(1)))[0].includes("SELECT 2 · KEY A, C"), "select-n row");
    check(await page.getByText("3 points").isVisible(), "points over the questions");

    // The label style saves the list; the keys follow it.
    await page.getByLabel("Answer labels").selectOption("number");
    await until("the number labels", async () => (await texts(rows.getByRole("listitem").nth(1)))[0].includes("KEY 1, 3"));
    check(saves().at(-1).labelStyle === "number" && saves().at(-1).images && Object.keys(saves().at(-1).images).length === 0, "pending uploads cleared after a save");

    // A refused save keeps the editor and its text.
    stored.refuse = true;
    await rows.getByRole("button", { name: "Edit question 1" }).click();
    const editor = page.getByRole("dialog", { name: "Question 1" });
    await editor.getByLabel("Question", { exact: true }).fill("Which one?");
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("This changed on another device. Reload to see the latest, then try again.").waitFor();
    check((await editor.getByLabel("Question", { exact: true }).inputValue()) === "Which one?", "the editor keeps its text");
    stored.refuse = false;
    await editor.getByRole("button", { name: "Delete question" }).click();
    await editor.waitFor({ state: "detached" });
    check(saves().at(-1).items.length === 1 && saves().at(-1).items[0].stem === "Which are beta blockers?", "the first question deleted");
  });

  test("library: an edited question is saved in its place", { shell: true }, async ({ page, base, shell }) => {
    // Three questions as the library keeps them, and the same as a save sends them.
    const kept = (stem, key) => ({ stem, type: "single", select_n: null, stemImage: null, explanation: `Why ${stem}`, explanationImage: null,
      options: ["Yes", "No", "Maybe"].map((text, i) => ({ text, is_correct: i === key, image: null })) });
    const sent = (stem, key, explanation = `Why ${stem}`) => ({ stem, type: "single", selectN: null, stemImage: null, explanation, explanationImage: null,
      options: ["Yes", "No", "Maybe"].map((text, i) => ({ text, isCorrect: i === key, image: null })) });
    const stored = storedTest(shell, [kept("Is the first one?", 0), kept("Is the middle one?", 1), kept("Is the last one?", 2)]);

    await page.goto(`${base}/library?shelf=tests&sel=q1`);
    const rows = page.getByRole("list", { name: "Questions" });
    await until("three rows", async () => (await rows.getByRole("listitem").count()) === 3);
    await rows.getByRole("button", { name: "Edit question 2" }).click();
    const editor = page.getByRole("dialog", { name: "Question 2" });
    check((await editor.getByLabel("Question", { exact: true }).inputValue()) === "Is the middle one?", "the second question opens");
    await editor.getByLabel("Question", { exact: true }).fill("Is the middle one, edited?");
    await editor.getByRole("radio", { name: "Choice C is correct" }).click();
    await editor.getByLabel("Explanation", { exact: true }).fill("Changed reason");
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Saved.").waitFor();
    await editor.waitFor({ state: "detached" });

    // The list saved is the one read: the edit at its index, the others as they were, in order.
    const saves = bodies(shell, "/api/vexa/library/op").filter((o) => o.op === "test.questions");
    check(saves.length === 1 && saves[0].version === "v1", `one save of the version read: ${JSON.stringify(saves.map((o) => o.version))}`);
    const expected = [sent("Is the first one?", 0), sent("Is the middle one, edited?", 2, "Changed reason"), sent("Is the last one?", 2)];
    check(JSON.stringify(saves[0].items) === JSON.stringify(expected), `saved questions ${JSON.stringify(saves[0].items)}`);
    // Read again from the store, the rows show it.
    check(stored.version === 2, "stored");
    await until("the edited row", async () => (await texts(rows.getByRole("listitem"))).join("|").includes("edited"));
    const shown = await texts(rows.getByRole("listitem"));
    check(/^1 Is the first one\? SINGLE ANSWER · KEY A/.test(shown[0]) && /^2 Is the middle one, edited\? SINGLE ANSWER · KEY C/.test(shown[1]) &&
      /^3 Is the last one\? SINGLE ANSWER · KEY C/.test(shown[2]), `rows ${shown.join(" | ")}`);
  });

  test("library: deck pane and the card editor", { shell: true }, async ({ page, base, shell, shot }) => {
    const now = Date.now();
    const cards = [
      { id: "c1", cardType: "normal", front: "Beta blocker ending", back: "-olol", state: 2, stability: 30, due: now + 12 * DAY + HOUR, firstReviewedAt: 1, updatedAt: 5 },
      { id: "c2", cardType: "normal", front: "Which class?\n![](pictures/d1/x.webp)", back: "", state: 1, stability: 0, due: 0, firstReviewedAt: null, updatedAt: 6 },
      { id: "c3", cardType: "occlusion", front: "", back: "", state: 2, stability: 3, due: now - HOUR, firstReviewedAt: 1, updatedAt: 7 },
    ];
    shell.routes["local/library"] = (body) => {
      const reply = libraryReply(body);
      if (reply.deck) {
        Object.assign(reply.deck.deck, { cardCount: 3, due: 1, mastery: { new: 1, learning: 0, almost: 1, mastered: 1 } });
        Object.assign(reply.deck, { cards, images: { "pictures/d1/x.webp": PIC } });
      }
      return { status: 200, body: reply };
    };
    shell.routes["/api/vexa/library/op"] = (body) =>
      body.op === "card.update" ? { status: 409, body: { error: "changed" } } : { status: 200, body: { ok: true, id: "c9" } };
    shell.routes["/api/vexa/library/image"] = { status: 200, body: { path: "pictures/d1/abc.webp", sha256: "cd".repeat(32) } };
    const ops = () => bodies(shell, "/api/vexa/library/op");

    await page.goto(`${base}/library?shelf=decks&sel=d1`);
    await page.getByRole("heading", { name: "Murmurs" }).waitFor();
    check(await page.getByRole("img", { name: "1 new, 0 learning, 1 almost, 1 mastered" }).isVisible(), "mastery bar");
    check((await page.getByRole("link", { name: "Review 1 due card" }).getAttribute("href")) === "/flashcards/review?deck=d1", "review link");
    check((await page.getByRole("link", { name: "Cram all 3" }).getAttribute("href")) === "/flashcards/cram?deck=d1", "cram link");
    const rows = await texts(page.getByRole("list", { name: "Cards" }).getByRole("listitem"));
    check(rows[0].includes("BASIC") && rows[0].includes("Mastered") && rows[0].includes("IN 12D"), `row 1 ${rows[0]}`);
    check(rows[1].includes("Which class? 🖼") && rows[1].includes("—") && rows[1].includes("New") && !rows[1].includes("DUE"), `row 2 ${rows[1]}`);
    check(rows[2].includes("OCCLUSION") && rows[2].includes("Picture card") && rows[2].includes("DUE"), `row 3 ${rows[2]}`);
    check(await page.getByRole("button", { name: "Edit", exact: true }).count() === 2, "picture cards are not edited here");

    // A new card: a chosen picture goes in at the caret, then the text typed after it.
    await page.getByRole("button", { name: "Add card" }).click();
    const dialog = page.getByRole("dialog", { name: "Add card" });
    check(await dialog.getByRole("button", { name: "Save", exact: true }).isDisabled(), "a blank card cannot be saved");
    await dialog.getByLabel("Front", { exact: true }).focus();
    await page.keyboard.type("ACE inhibitor ending");
    await dialog.getByLabel("Back", { exact: true }).focus();
    await choosePicture(page, dialog.getByRole("button", { name: "Insert picture in back" }));
    await until("the picture's text", async () => (await dialog.getByLabel("Back", { exact: true }).inputValue()) === "![](pictures/d1/abc.webp)\n");
    await dialog.getByLabel("Back", { exact: true }).press("End");
    await dialog.getByLabel("Back", { exact: true }).pressSequentially("-pril");
    await dialog.getByRole("button", { name: "Preview" }).click();
    await dialog.getByRole("region", { name: "Back preview" }).locator("img").waitFor();
    await shot("library-card-preview");
    await dialog.getByRole("button", { name: "Edit" }).click();
    await dialog.getByRole("button", { name: "Save & add another" }).click();
    await page.getByText("Card added.").waitFor();
    check(JSON.stringify(ops().at(-1)) === JSON.stringify({ op: "card.create", deckId: "d1", front: "ACE inhibitor ending", back: "![](pictures/d1/abc.webp)\n-pril",
      images: { "pictures/d1/abc.webp": "cd".repeat(32) } }), `create ${JSON.stringify(ops().at(-1))}`);
    await until("cleared fields", async () => (await dialog.getByLabel("Front", { exact: true }).inputValue()) === "");
    await until("the focus back in the front field", () => dialog.getByLabel("Front", { exact: true }).evaluate((el) => el === document.activeElement));
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });

    // An edit refused because the card changed elsewhere keeps the editor open.
    await page.getByRole("button", { name: "Edit", exact: true }).first().click();
    const editor = page.getByRole("dialog", { name: "Edit card" });
    check(await editor.getByRole("button", { name: "Save", exact: true }).isDisabled(), "nothing changed yet");
    await editor.getByLabel("Back", { exact: true }).fill("-olol (beta)");
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("This changed on another device. Reload to see the latest, then try again.").waitFor();
    check(await editor.isVisible(), "the editor stays");
    check(JSON.stringify(ops().at(-1)) === '{"op":"card.update","id":"c1","baseUpdatedAt":5,"front":"Beta blocker ending","back":"-olol (beta)","images":{}}', `update ${JSON.stringify(ops().at(-1))}`);
    await page.keyboard.press("Escape");

    await page.getByRole("button", { name: "Delete card" }).nth(2).click();
    const confirm = page.getByRole("alertdialog", { name: "Delete this card?" });
    await confirm.getByText("Every card of this picture is removed, on every device.").waitFor();
    await confirm.getByRole("button", { name: "Delete" }).click();
    await page.getByText("Card deleted.").waitFor();
    check(JSON.stringify(ops().at(-1)) === '{"op":"card.delete","id":"c3"}', "delete op");

    // A side takes 8,000 UTF-16 units, as the library does: text past them never goes in, and a
    // picture put in past them leaves the card unsaved (the count says by how much).
    await page.getByRole("button", { name: "Add card" }).click();
    const full = page.getByRole("dialog", { name: "Add card" });
    const side = full.getByLabel("Front", { exact: true });
    await side.fill(`\u{1F9EA}${"a".repeat(8098)}`);
    const kept = await side.inputValue();
    check(kept.length === 8000 && kept.startsWith("\u{1F9EA}"), `a side keeps 8,000 units of 8,100: ${kept.length}`);
    check(await full.getByText("8,000 / 8,000").isVisible(), "the side's count");
    check(await full.getByRole("button", { name: "Save", exact: true }).isEnabled(), "a full side saves");
    await side.press("Control+End");
    await choosePicture(page, full.getByRole("button", { name: "Insert picture in front" }));
    const picture = "\n![](pictures/d1/abc.webp)\n";
    await until("the picture past the limit", async () => (await side.inputValue()).length === 8000 + picture.length);
    check(await full.getByText(`8,${String(picture.length).padStart(3, "0")} / 8,000`).isVisible(), "the count past the limit");
    check(await full.getByRole("button", { name: "Save", exact: true }).isDisabled() && await full.getByRole("button", { name: "Save & add another" }).isDisabled(), "a side past 8,000 units is not saved");
    await full.getByRole("button", { name: "Cancel" }).click();
    await full.waitFor({ state: "detached" });
  });

  test("review: direction menu, a picture card, a retried grade and the full summary", { shell: true }, async ({ page, base, shell, shot }) => {
    const now = Date.now();
    const picture = card("r2", { cardType: "occlusion", front: "", back: "", occlusionImagePath: "pics/heart.png", targetMaskId: "m1",
      occlusionMaskJson: JSON.stringify({ regions: [{ id: "m1", x: 0.1, y: 0.1, w: 0.5, h: 0.5, answer: "Aorta" }] }), state: 1, stability: 1 });
    // A synced front with a table of 300 columns and 300 one-letter rows (90,300 cells once
    // filled out) and 30,000 nested block quotes (30 KB), and a back with a matrix of 2,000 cells,
    // 1,900 formulas and a paragraph of 3,000 emphasis marks and brackets that never match.
    const wideTable = `|${"a|".repeat(300)}\n|${"-|".repeat(300)}\n${"|a\n".repeat(300)}`;
    const matrix = `$$\\begin{matrix}${"&".repeat(2000)}\\end{matrix}$$`;
    const runs = "*a_ ] ".repeat(1000).trim();
    const deepFront = `Which layer is *deepest*?\n\n${wideTable}\n${">".repeat(30_000)} the innermost`;
    const heavyBack = `Its layers:\n\n${matrix}\n\n${"$x$ ".repeat(1900)}\n\n${runs}`;
    const sitting = (cards, total) => ({ cards, total, label: "Cardio", scope: { kind: "deck", id: "deck-1" }, images: { "pics/heart.png": PIC }, direction: "forward" });
    let reads = 0;
    shell.routes["local/flashcards/review"] = () => {
      reads += 1;
      return { status: 200, body: reads === 1 ? sitting([card("r1", { state: 2, stability: 15 }), picture, card("r3", { front: deepFront, back: heavyBack })], 420) : sitting([card("n1")], 120) };
    };
    shell.routes["/api/vexa/settings"] = { status: 200, body: { ok: true } };
    const tries = {};
    shell.routes["/api/vexa/flashcards/grade"] = (body) => {
      tries[body.id] = (tries[body.id] ?? 0) + 1;
      if (body.id === "r1") return { status: 200, body: { kind: "ok", due: now + 4 * DAY, returns: "in 4 days", state: 2, stability: 25 } };
      if (body.id === "r2" && tries.r2 === 1) return { status: 500, body: { error: "failed" } };
      return { status: 200, body: { changed: true, current: { due: now + DAY, returns: "tomorrow", state: 1, stability: 2 } } };
    };
    const grades = () => bodies(shell, "/api/vexa/flashcards/grade");

    await page.goto(`${base}/flashcards/review?deck=deck-1`);
    await page.getByText("CARD 1 OF 3 · 420 DUE · RECALL THE ANSWER").waitFor();
    check(await page.getByText("Front r1").isVisible(), "front first");
    // The card is drawn in the theme's paper, ink and reading face, not as the platform's button.
    await checkThemed(page, page.locator("[data-flip]"), { "background-color": "--card", color: "--ink", "font-family": "--font-serif" }, "the flashcard");
    // Back first: saved to the settings, and this card now starts from its back.
    await page.getByRole("button", { name: "Front first" }).click();
    await page.getByRole("menu", { name: "Card direction" }).getByRole("menuitemradio", { name: "Back first" }).click();
    await until("the direction saved", () => bodies(shell, "/api/vexa/settings").length === 1);
    check(JSON.stringify(bodies(shell, "/api/vexa/settings")[0]) === '{"fields":{"flashcardDirection":"reverse"}}', "settings body");
    await page.getByText("Back r1").waitFor();
    check(await page.getByText("BACK", { exact: true }).isVisible(), "the back's side label");
    await page.keyboard.press("Space");
    await page.getByText("GRADE YOUR RECALL").waitFor();
    check(await page.getByText("Front r1").isVisible(), "the answer is the front");
    await page.keyboard.press("3");
    await page.getByText("CARD 2 OF 3").waitFor();
    check(grades()[0].id === "r1" && grades()[0].rating === 3 && grades()[0].lastReview === null, `grade ${JSON.stringify(grades()[0])}`);

    // A picture card is never reversed; a failed grade keeps it, the retry that finds it changed counts.
    await page.getByRole("img", { name: "Picture card" }).waitFor();
    check(await page.getByText("PICTURE", { exact: true }).isVisible(), "picture side label");
    await page.keyboard.press("Space");
    await page.getByText("Aorta").waitFor();
    await shot("review-picture-answer");
    await a11yScan(page, "flashcard review");
    await page.keyboard.press("1");
    await until("the failed grade", () => tries.r2 === 1);
    // The keys answer again once the failed grade's reply has been taken in.
    await until("grading again", () => page.getByRole("button", { name: "Hard" }).isEnabled());
    check(await page.getByText("CARD 2 OF 3").isVisible(), "the card stays after a failure");
    await page.keyboard.press("2");
    await page.getByText("CARD 3 OF 3").waitFor();
    // Its back shows first, within the page's bounds (once its last slice is in): the matrix as
    // its source (32,000 elements of markup), the formulas the text's allowance takes typeset
    // (1,150,000 / (400 + 34 x 11 elements of "x") = 1,485) and the others as their source, the
    // paragraph of marks and brackets as written.
    const back = page.locator(".md", { hasText: "Its layers:" });
    await until("the back whole", async () => (await back.getAttribute("aria-busy")) === null && (await back.locator(".katex").count()) > 0);
    check((await back.locator(".md-rest").allInnerTexts()).join("") === runs, "the marks as written, in parts");
    check((await back.locator(".katex").count()) === 1485, "1,485 formulas typeset");
    const sources = await back.locator(".md-math-source").allInnerTexts();
    check(sources.length === 416 && sources[0] === matrix.slice(2, -2) && sources.slice(1).every((t) => t === "x"), "the other formulas as their source");
    // Its front (the answer side here): the first paragraph as rich text, the table's rows that
    // fit the text's cells, then the others as written, and the quotes nested 30,000 deep as
    // written; the keys still grade.
    await page.keyboard.press("Space");
    await page.getByText("GRADE YOUR RECALL").waitFor();
    // The table's rows as wide as its head, 125 of the allowance a cell: 1,150,000 / (300 x 125)
    // = 30 rows, the head and 29 more.
    const front = page.locator(".md", { hasText: "Which layer is" });
    await until("the front whole", async () => (await front.getAttribute("aria-busy")) === null);
    check((await front.locator("em").innerText()) === "deepest" && (await front.locator("blockquote").count()) === 0, "the front's first paragraph");
    check((await front.locator("table tbody tr").count()) === 29 && (await front.locator("table td").count()) === 29 * 300, "the table's rows that fit");
    const rests = await front.locator(".md-rest").allInnerTexts();
    check(rests[0] === "|a\n".repeat(271).trim() && rests.slice(1).join("") === `${">".repeat(30_000)} the innermost`, "the rows past the share and the nested rest (in parts) as written");
    await page.keyboard.press("4");
    await page.getByText("That card changed on another device — skipped.").waitFor();

    const summary = page.getByRole("region", { name: "Summary" });
    await summary.getByRole("heading", { name: "Queue cleared — 2 cards" }).waitFor();
    const ledger = (await texts(summary.locator("ul li"))).join("|");
    check(ledger === "0 again|1 hard|1 good|0 easy", `ledger ${ledger}`);
    check(await summary.getByText("Tomorrow", { exact: true }).isVisible(), "the earliest return");
    check(await summary.getByText("+1", { exact: true }).isVisible(), "one card newly mastered");
    const record = (await texts(page.getByRole("definition"))).join("|");
    check(/^Cardio\|2 cards · 1 skipped\|\dm \d\ds$/.test(record), `sitting record ${record}`);
    const byCard = (await texts(page.getByRole("list", { name: "Card by card" }).getByRole("listitem"))).join("|");
    check(byCard === "Front r1 GOOD|Picture card HARD", `card by card ${byCard}`);
    check((await summary.getByRole("link", { name: "Cram this deck" }).getAttribute("href")) === "/flashcards/cram?deck=deck-1", "cram link");
    await shot("review-summary");
    await a11yScan(page, "flashcard summary");
    await summary.getByRole("button", { name: "Next 300 due cards" }).click();
    await page.getByText("CARD 1 OF 1 · 120 DUE").waitFor();
    check(reads === 2, "a new sitting is read");
  });
}
