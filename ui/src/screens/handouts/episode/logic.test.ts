// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  blocksToOpen,
  clockText,
  currentChapter,
  episodeChapters,
  firstCueFrom,
  loadErrorText,
  minutesText,
  readCues,
  revealTimes,
  speedFor,
  statusErrorText,
  type EpisodeBlock,
} from "./logic";

const blocks: EpisodeBlock[] = [
  { id: "h1", kind: "heading", level: 2, text: "Fluids" },
  { id: "p1", kind: "paragraph" },
  { id: "w1", kind: "worked" },
  { id: "h2", kind: "heading", level: 3, text: "Sub" },
  { id: "c1", kind: "check" },
  { id: "h3", kind: "heading", level: 2, text: "  " },
  { id: "h4", kind: "heading", level: 2, text: "Electrolytes \uFFFC" },
  { id: "p2", kind: "paragraph" },
];

describe("episode logic", () => {
  it("keeps cues with a numeric t and a text block, in time order", () => {
    expect(
      readCues({ cues: [{ t: 5, block: "b" }, { block: "x" }, { t: 1, block: 7 }, { t: 1, block: "a" }, { t: 5, block: "c" }] }),
    ).toEqual([
      { t: 1, block: "a" },
      { t: 5, block: "b" },
      { t: 5, block: "c" },
    ]);
    expect(readCues(null)).toEqual([]);
    expect(readCues({ cues: {} })).toEqual([]);
  });

  it("writes minutes and clocks", () => {
    expect(minutesText(0)).toBe("1 min");
    expect(minutesText(150_000)).toBe("3 min");
    expect(clockText(-5)).toBe("0:00");
    expect(clockText(187_900)).toBe("3:07");
  });

  it("marks a speed within 0.01 only", () => {
    expect(speedFor(1.25)).toBe(1.25);
    expect(speedFor(1.27)).toBeNull();
    expect(speedFor(null)).toBeNull();
  });

  it("starts from the first narrated block at or after the given one", () => {
    const cues = readCues({ cues: [{ t: 9, block: "p2" }, { t: 3, block: "w1" }, { t: 2, block: "w1" }, { t: 0, block: "p1" }] });
    expect(firstCueFrom(cues, blocks, 2)).toEqual({ t: 2, block: "w1" });
    expect(firstCueFrom(cues, blocks, 3)).toEqual({ t: 9, block: "p2" });
    expect(firstCueFrom(cues, blocks, 8)).toBeNull();
  });

  it("opens answers at the second cue, or at the next block's cue", () => {
    const cues = readCues({ cues: [{ t: 1, block: "w1" }, { t: 4, block: "w1" }, { t: 10, block: "c1" }, { t: 12.3456, block: "p2" }] });
    const reveal = revealTimes(cues, blocks);
    expect([...reveal]).toEqual([
      ["w1", 4000],
      ["c1", 12346],
    ]);
    const seen = new Set<string>();
    // A seek past the answer leaves it closed, and it never opens later in this reader.
    expect(blocksToOpen(reveal, seen, 0, 5000, true)).toEqual([]);
    expect(blocksToOpen(reveal, seen, 3500, 4200, true)).toEqual([]);
    // Listening across the reveal time opens it.
    expect(blocksToOpen(reveal, seen, 11_000, 12_500, true)).toEqual(["c1"]);
  });

  it("makes chapters of the level-2 headings that a cue reaches", () => {
    const cues = readCues({ cues: [{ t: 1, block: "p1" }, { t: 30, block: "p2" }] });
    const chapters = episodeChapters(blocks, cues);
    expect(chapters).toEqual([
      { blockId: "h1", title: "Fluids", ms: 1000 },
      { blockId: "h4", title: "Electrolytes …", ms: 30000 },
    ]);
    expect(currentChapter(chapters, 29_999)?.blockId).toBe("h1");
    expect(currentChapter(chapters, 30_000)?.blockId).toBe("h4");
    expect(currentChapter(chapters, 0)).toBeNull();
  });

  it("falls back to level-3 headings without level-2 ones", () => {
    const flat = blocks.filter((b) => b.level !== 2);
    const cues = readCues({ cues: [{ t: 1, block: "p1" }, { t: 7, block: "c1" }] });
    expect(episodeChapters(flat, cues)).toEqual([{ blockId: "h2", title: "Sub", ms: 7000 }]);
  });

  it.each([
    ["a two-second step across the answer opens it", 2000, 4000, true, ["w1"]],
    ["a longer step is a seek", 1999, 4000, true, []],
    ["a step while paused is a seek", 2500, 3500, false, []],
    ["a step from the answer's own time does not cross it", 3000, 3500, true, []],
    ["a step that ends on the answer's time crosses it", 2999, 3000, true, ["w1"]],
  ])("%s", (_name, from, to, playing, open) => {
    const reveal = new Map([["w1", 3000]]);
    expect(blocksToOpen(reveal, new Set(), from, to, playing)).toEqual(open);
  });

  it("says what went wrong in the user's words", () => {
    expect(loadErrorText("offline")).toMatch(/^Connect to the internet/);
    expect(loadErrorText("handout_gone")).toBe("This handout has no audio right now.");
    expect(loadErrorText("busy")).toBe("Couldn't play this episode. Please try again.");
    expect(statusErrorText("device_lost")).toBe("Paused: the audio output changed.");
    expect(statusErrorText("no_device")).toBe("No audio output was found.");
    expect(statusErrorText(null)).toBeNull();
  });
});
