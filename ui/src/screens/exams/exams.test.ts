// @vitest-environment node
import { describe, expect, it } from "vitest";
import { downloadErrorText, questionCountText } from "./ExamsScreen";

describe("the exams screen", () => {
  it("writes counts and errors as the screen shows them", () => {
    expect(questionCountText(15018)).toBe("15,000+");
    expect(questionCountText(999)).toBe("999");
    expect(downloadErrorText("offline")).toBe("You're offline. Connect to download this exam.");
    expect(downloadErrorText("rate_limited")).toBe("That's a lot of downloads today. Try again tomorrow.");
    expect(questionCountText(1000)).toBe("1,000+");
    expect(questionCountText(1999)).toBe("1,000+");
    expect(downloadErrorText("http_500")).toBe("Couldn't download that exam. Try again.");
  });
});
