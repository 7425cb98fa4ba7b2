// @vitest-environment node
import { describe, expect, it } from "vitest";
import { cleanName, folderOptions, folderSubtree, subjectChoices } from "./folders";
import { scaledSize } from "./pictures";
import type { FolderItem } from "./types";

const folder = (id: string, parentId: string | null, kind: "deck" | "test" = "deck"): FolderItem => ({ id, parentId, kind, name: id.toUpperCase() });

describe("folder tree", () => {
  const tree = [folder("a", null), folder("b", "a"), folder("c", "b"), folder("d", null), folder("t", null, "test"), folder("x", "y"), folder("y", "x")];

  it("subtrees include every level and end on loops", () => {
    expect([...folderSubtree(tree, "a")].sort()).toEqual(["a", "b", "c"]);
    expect([...folderSubtree(tree, "x")].sort()).toEqual(["x", "y"]);
  });

  it("move choices are depth-first, of one kind, without the moved subtree", () => {
    expect(folderOptions(tree, "deck")).toEqual([
      { id: "a", name: "A", depth: 1 }, { id: "b", name: "B", depth: 2 }, { id: "c", name: "C", depth: 3 }, { id: "d", name: "D", depth: 1 },
    ]);
    expect(folderOptions(tree, "deck", folderSubtree(tree, "b")).map((o) => o.id)).toEqual(["a", "d"]);
    expect(folderOptions(tree, "test").map((o) => o.id)).toEqual(["t"]);
  });

  it("a chain of 14 levels offers the folders down to level 12", () => {
    const chain = Array.from({ length: 14 }, (_, i) => folder(`f${i}`, i === 0 ? null : `f${i - 1}`));
    const options = folderOptions(chain, "deck");
    expect(options).toHaveLength(12);
    expect(options.at(-1)).toEqual({ id: "f11", name: "F11", depth: 12 });
  });
});

describe("names and subjects", () => {
  it.each([
    ["  Cardiac   rhythm ", "", 80, "Cardiac rhythm"],
    ["Heart", "Heart", 80, null],
    ["   ", "", 80, null],
    ["x".repeat(81), "", 80, null],
  ])("cleanName(%j, %j)", (value, initial, max, expected) => {
    expect(cleanName(value, initial, max)).toBe(expected);
  });

  it("puts General last, once", () => {
    expect(subjectChoices([{ id: "g", name: "General" }, { id: "s1", name: "Cardiology" }])).toEqual([
      { id: "s1", name: "Cardiology" }, { id: null, name: "General" },
    ]);
  });
});

describe("picture size", () => {
  it.each([
    [4000, 3000, 1280, 960],
    [3000, 4000, 960, 1280],
    [800, 600, 800, 600],
    [5000, 1, 1280, 1],
  ])("%i x %i becomes %i x %i", (w, h, ew, eh) => {
    expect(scaledSize(w, h)).toEqual({ width: ew, height: eh });
  });
});
