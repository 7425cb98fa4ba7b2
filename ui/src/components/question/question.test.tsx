import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { AnswerLine, OptionButton, OptionGroup, SelectHint, optionScore, revealedState, scoreQuestion, scoreTagTone, togglePick, verdictText } from ".";

afterEach(cleanup);

describe("scoreQuestion", () => {
  it.each([
    // type, keys, picks, selectCount, earned, possible, full
    ["single", ["a"], ["a"], null, 1, 1, true],
    ["single", ["a"], ["b"], null, 0, 1, false],
    ["single", ["a"], ["a", "b"], null, 0, 1, false],
    ["single", ["a"], [], null, 0, 1, false],
    // sata: right − wrong, never below 0
    ["sata", ["0", "2"], ["0", "1"], null, 0, 2, false],
    ["sata", ["0", "2"], ["0", "2"], null, 2, 2, true],
    ["sata", ["0", "2", "3"], ["0", "2"], null, 2, 3, false],
    ["sata", ["0", "2"], ["0", "0"], null, 1, 2, false],
    // select_n: min(right, N)
    ["select_n", ["a", "b", "c"], ["a", "b"], 2, 2, 2, true],
    ["select_n", ["a", "b", "c"], ["a", "b", "c"], 2, 2, 2, true],
    ["select_n", ["a", "b"], ["a", "x"], 2, 1, 2, false],
    ["select_n", ["a", "b", "c"], ["a"], null, 1, 3, false],
  ] as const)("%s keys %j picks %j (N %s) earns %i of %i", (type, keys, picks, n, earned, possible, full) => {
    expect(scoreQuestion(type, keys, picks, n)).toEqual({ earned, possible, fullMarks: full });
  });

  it("gives the verdict words by score", () => {
    expect(verdictText(2, 2, true)).toBe("Correct.");
    expect(verdictText(1, 2, false)).toBe("Partly right.");
    expect(verdictText(0, 2, false)).toBe("Not quite.");
  });
});

describe("option tags and states", () => {
  it.each([
    ["single", true, true, "+1"],
    ["single", false, true, "+0"],
    ["single", true, false, null],
    ["sata", false, true, "\u22121"],
    ["select_n", false, true, "+0"],
    ["sata", true, false, "missed"],
    ["select_n", true, true, "+1"],
    ["sata", false, false, null],
  ] as const)("%s key=%s picked=%s tags %s", (type, key, picked, tag) => {
    expect(optionScore(type, key, picked)).toBe(tag);
  });

  it("colours gains and missed keys green, the rest red", () => {
    expect(["+1", "missed", "+0", "\u22121"].map(scoreTagTone)).toEqual(["good", "good", "bad", "bad"]);
  });

  it("marks an unpicked key missed only on multi-pick questions", () => {
    expect(revealedState("sata", true, false)).toBe("missed");
    expect(revealedState("single", true, false)).toBe("correct");
    expect(revealedState("single", false, true)).toBe("wrong");
    expect(revealedState("select_n", false, false)).toBe("dim");
  });

  it("picks: single replaces, multi toggles and stops at the limit", () => {
    expect(togglePick(["a"], "b", "single", 1)).toEqual(["b"]);
    const full = ["a", "b"];
    expect(togglePick(full, "c", "select_n", 2)).toBe(full);
    expect(togglePick(full, "a", "select_n", 2)).toEqual(["b"]);
    expect(togglePick(["a"], "c", "sata", 4)).toEqual(["a", "c"]);
  });
});

describe("display pieces", () => {
  it("an option is a radio (or check box) named by its label and text", () => {
    render(<OptionButton index={27} labelStyle="letter" text="Lease **liability**" state="picked" multi={false} />);
    const radio = screen.getByRole("radio", { name: /Option AB: Lease liability/ });
    expect(radio).toHaveAttribute("aria-checked", "true");
    cleanup();
    render(<OptionButton index={0} labelStyle="number" text="One" state="missed" multi checked={false} score="missed" />);
    expect(screen.getByRole("checkbox", { name: /Option 1: One \(missed answer\) missed/ })).toHaveAttribute("aria-checked", "false");
  });

  it.each<["options" | "page", string, number | null]>([
    // who has Left and Right, the key, the option it moves to from the second (null: the key is left to the page)
    ["options", "ArrowDown", 2], ["options", "ArrowRight", 2], ["options", "ArrowUp", 0], ["options", "ArrowLeft", 0],
    ["page", "ArrowDown", 2], ["page", "ArrowUp", 0], ["page", "ArrowRight", null], ["page", "ArrowLeft", null],
  ])("with Left and Right for the %s, %s on an option moves to option %s", (sideKeys, key, to) => {
    render(
      <OptionGroup multi={false} sideKeys={sideKeys}>
        {[0, 1, 2].map((i) => <OptionButton key={i} index={i} text={`Choice ${i}`} state="idle" multi={false} />)}
      </OptionGroup>,
    );
    const options = screen.getAllByRole("radio");
    options[1].focus();
    const bubbled = fireEvent.keyDown(options[1], { key });
    expect(document.activeElement).toBe(options[to ?? 1]);
    expect(bubbled).toBe(to === null);
  });

  it("the select hint counts picks against the target", () => {
    render(<SelectHint type="select_n" selectCount={2} keys={3} picks={1} />);
    expect(screen.getByText("SELECT 2")).toBeInTheDocument();
    expect(screen.getByText("1 of 2 selected")).toBeInTheDocument();
    cleanup();
    const { container } = render(<SelectHint type="single" keys={1} picks={0} />);
    expect(container).toBeEmptyDOMElement();
  });

  it("the answer line names every key in display order", () => {
    const options = [
      { id: "x", text: "Cash" },
      { id: "y", text: "Land" },
      { id: "z", text: "Goodwill" },
    ];
    const { container } = render(<AnswerLine options={options} correctIds={["z", "x"]} labelStyle="letter" />);
    expect(container.textContent).toBe("The answers are Option A — Cash; Option C — Goodwill");
  });
});
