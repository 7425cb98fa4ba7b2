// Browser tests of the handout screens: the reader (a passage highlighted by selecting it, a
// page bookmarked, the read toggle and the position saved on leaving) and the index with its
// reading progress, with the fake shell answering the routes as the native side does.

import { check, until } from "./helpers.mjs";

const HANDOUT = "00000000-0000-4000-8000-000000000011";

function handoutView(over = {}) {
  return {
    id: HANDOUT,
    kind: "subtopic",
    title: "Hand hygiene",
    kicker: "Hygiene",
    subject: { id: "s1", name: "Fundamentals" },
    topicId: "t1",
    subtopicId: null,
    examId: "e1",
    contentVersion: 7,
    doc: {
      hash: "d1",
      blocks: [
        { type: "heading", id: "b1", h: "h1", level: 2, text: [{ v: "Hand hygiene" }] },
        { type: "para", id: "b2", h: "h2", text: [{ v: "Rub for ", b: true }, { v: "twenty seconds, covering every surface." }] },
        { type: "heading", id: "b3", h: "h3", level: 2, text: [{ v: "Gloves" }] },
        { type: "para", id: "b4", h: "h4", text: [{ v: "Gloves never replace hand hygiene." }] },
      ],
    },
    images: {},
    prev: null,
    next: { id: "00000000-0000-4000-8000-000000000012", title: "Gloves" },
    marks: [],
    reading: null,
    phoneNotes: ["b4"],
    textBoxes: [{ id: "t1", surfaceId: "b4", blockId: "b4", x: 1.0, y: 1.0, w: 1.0, color: 0, text: "From the phone", updatedAt: 1 }],
    notePages: [],
    bookmarks: [],
    online: false,
    ...over,
  };
}

const bodies = (shell, path) => shell.reads(path).map((c) => c.args.body);

export function registerHandouts(test) {
  test("handout reader: highlight a passage, bookmark the page, mark read", { shell: true }, async ({ page, base, shell, shot }) => {
    shell.routes["local/handout"] = { status: 200, body: { handout: handoutView() } };
    shell.routes["/api/vexa/handout-marks"] = { status: 200, body: { ok: true, id: "10000000-0000-4000-8000-000000000001" } };
    shell.routes["/api/vexa/handout-bookmark"] = { status: 200, body: { ok: true, id: "20000000-0000-4000-8000-000000000001" } };
    shell.routes["/api/vexa/handout-mark"] = { status: 200, body: { ok: true } };
    shell.routes["/api/vexa/handout-reading"] = { status: 200, body: { ok: true } };
    await page.goto(`${base}/handouts/${HANDOUT}`);
    await page.getByRole("heading", { name: "Hand hygiene", level: 1 }).waitFor();
    check(await page.getByText("Notes on your phone").isVisible(), "the phone-notes marker");
    check(await page.getByText("From the phone").isVisible(), "the phone's text box");

    // Select "twenty seconds" across the formatting of the paragraph: whole words are taken.
    await page.evaluate(() => {
      const field = document.querySelector('[data-block="b2"] [data-path="text"]');
      const second = field.querySelectorAll("[data-off]")[1].firstChild;
      const range = document.createRange();
      range.setStart(second, 2);
      range.setEnd(second, 10);
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
    });
    await page.locator('[data-block="b2"]').dispatchEvent("mouseup");
    const toolbar = page.getByRole("toolbar", { name: "Highlight" });
    await toolbar.waitFor();
    await toolbar.getByRole("button", { name: "Green" }).click();
    await until("the highlight is added", () => bodies(shell, "/api/vexa/handout-marks").length === 1);
    const add = bodies(shell, "/api/vexa/handout-marks")[0];
    check(add.op === "add" && add.handoutId === HANDOUT && add.blockId === "b2" && add.path === "text", `add body ${JSON.stringify(add)}`);
    check(add.start === 8 && add.end === 22 && add.color === 1, `whole words 8..22 in green (${add.start}..${add.end})`);
    await page.getByText("YOUR HIGHLIGHTS · 1").waitFor();
    check(await page.locator("aside").getByText("twenty seconds").isVisible(), "the highlight is listed");

    await page.getByRole("button", { name: "Bookmark", exact: true }).click();
    await page.getByRole("button", { name: "Bookmarked" }).waitFor();
    const bm = bodies(shell, "/api/vexa/handout-bookmark")[0];
    check(bm.op === "add" && bm.blockId === "b1" && bm.heading === "Hand hygiene", `bookmark body ${JSON.stringify(bm)}`);
    check(await page.getByText("BOOKMARKS · 1").isVisible(), "the bookmark is listed");

    await page.getByRole("button", { name: "Mark as read" }).first().click();
    await page.getByRole("button", { name: "Read", exact: true }).waitFor();
    check(bodies(shell, "/api/vexa/handout-mark")[0].read === true, "marked read");
    await shot("handout-reader");

    // Leaving the reader saves the position.
    await page.getByRole("link", { name: "Fundamentals" }).click();
    await until("the position is saved", () => bodies(shell, "/api/vexa/handout-reading").length >= 1);
    check(bodies(shell, "/api/vexa/handout-reading")[0].handoutId === HANDOUT, "position of this handout");
  });

  test("handout reader: a stored highlight is painted and listed; an unknown handout is not found", { shell: true }, async ({ page, base, shell }) => {
    const mark = { id: "m1", blockId: "b4", anchor: { blockId: "b4", blockHash: "h4", path: "text", start: 0, end: 6, quote: "Gloves", prefix: "", suffix: " never" }, color: 0, note: "check", createdAt: 1 };
    shell.routes["local/handout"] = (body) =>
      body.id === HANDOUT ? { status: 200, body: { handout: handoutView({ marks: [mark], reading: { lastBlockId: "b3", completed: false } }) } } : { status: 404, body: { error: "not_found" } };
    await page.goto(`${base}/handouts/${HANDOUT}`);
    await page.getByText("YOUR HIGHLIGHTS · 1").waitFor();
    check(await page.locator("aside").getByText("check").isVisible(), "the note is listed");
    const painted = await page.evaluate(() => (CSS.highlights ? CSS.highlights.get("ho-c0")?.size ?? 0 : -1));
    check(painted === 1 || painted === -1, `one range painted yellow (${painted})`);
    await page.goto(`${base}/handouts/00000000-0000-4000-8000-0000000000ff`);
    await page.getByRole("heading", { name: "Nothing here." }).waitFor();
  });

  test("handouts index: reading progress and where to continue", { shell: true }, async ({ page, base, shell, shot }) => {
    shell.routes["local/handouts"] = {
      status: 200,
      body: {
        exam: { id: "e1", name: "Exam One" }, total: 3, read: 1, inProgress: 1, notesCount: 2,
        resume: { id: HANDOUT, title: "Hand hygiene", next: false, upNext: false, lastBlockId: "b3", state: "inProgress", place: "Chapter 1, Hygiene", subjectId: "s1", subjectName: "Fundamentals", subjectPosition: 1 },
        subjects: [{ id: "s1", name: "Fundamentals", position: 1, chapters: 2, hasQuickReference: true, states: ["read", "inProgress", "notStarted"], read: 1, total: 3, started: true, next: { id: HANDOUT, title: "Hand hygiene", upNext: false, lastBlockId: "b3" } }],
      },
    };
    await page.goto(`${base}/handouts`);
    await page.getByText("of 3 handouts read").waitFor();
    check(await page.getByText("1 more is in progress.").isVisible(), "the in-progress line");
    check((await page.getByRole("link", { name: /CONTINUE READING/ }).getAttribute("href")) === `/handouts/${HANDOUT}?block=b3`, "continue at the saved block");
    check(await page.getByText("1 of 3 read").isVisible(), "the subject's status");
    check((await page.getByRole("progressbar", { name: "Handouts read" }).getAttribute("aria-valuenow")) === "1", "the read bar");
    await shot("handouts-index");
  });
}
