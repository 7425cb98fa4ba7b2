// @vitest-environment node
import { describe, expect, it } from "vitest";
import { balanceText } from "./CreditsScreen";

describe("credits", () => {
  it("groups credit balances the Philippine way", () => {
    expect(balanceText(1240)).toBe("1,240");
    expect(balanceText(undefined)).toBe("—");
  });
});
