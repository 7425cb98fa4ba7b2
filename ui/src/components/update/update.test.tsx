import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../../frame/test-bridge";
import { progressLabel } from "./UpdateButton";
import { UpdateBanner } from "./UpdateBanner";

afterEach(() => {
  cleanup();
  delete window.__VEXA_SHELL__;
});

describe("the install's progress label", () => {
  it.each([
    [null, null],
    [{}, null],
    [{ phase: "syncing" }, "Saving your study…"],
    [{ phase: "restarting", downloaded: 5, total: 10 }, "Restarting…"],
    [{ phase: "downloading", downloaded: 5_242_880, total: 10_485_760 }, "Downloading 50%"],
    [{ phase: "downloading", downloaded: 2, total: 3 }, "Downloading 67%"],
    [{ phase: "downloading", downloaded: 1, total: 200 }, "Downloading 1%"],
    [{ phase: "downloading", downloaded: 12, total: 10 }, "Downloading 100%"],
    [{ phase: "downloading", downloaded: 12, total: 0 }, "Downloading…"],
    [{ phase: "downloading", downloaded: 12 }, "Downloading…"],
  ])("labels %j as %j", (progress, label) => {
    expect(progressLabel(progress)).toBe(label);
  });
});

/** The banner over a shell whose `update_install` answers with `install` (a throw is a refusal). */
function offerShell(pending: unknown, install: () => unknown = () => new Promise(() => {})) {
  let progress = "";
  const bridge: FakeBridge = installFakeBridge({
    update_pending: () => pending,
    update_install: (args) => {
      progress = (args as { progress: string }).progress;
      return install();
    },
  });
  render(<UpdateBanner />);
  let index = 0;
  return {
    bridge,
    send: (message: unknown) => act(() => bridge.deliver(Number(progress.split(":")[1]), JSON.stringify({ index: index++, message }))),
    emit: (payload: unknown) => act(() => bridge.emit("update-available", payload)),
  };
}

const dialog = (version: string) => screen.findByRole("dialog", { name: `Version ${version} is ready` });

describe("the update offer", () => {
  it("shows the remembered offer, hides it on Later, and shows a newer one again", async () => {
    const s = offerShell({ version: "0.2.0", current: "0.1.1", notes: "  \n " });
    const offer = await dialog("0.2.0");
    expect(within(offer).getByText("You're on 0.1.1. The app saves your study, installs the update and restarts — everything you've studied stays.")).toBeInTheDocument();
    expect(offer.querySelector(".ann-md")).toBeNull();
    expect(within(offer).getByRole("button", { name: "Restart to update" })).toHaveFocus();
    fireEvent.click(within(offer).getAllByRole("button", { name: "Later" }).at(-1)!);
    expect(screen.queryByRole("dialog")).toBeNull();
    s.emit({ version: "0.2.0", current: "0.1.1", notes: "" });
    expect(screen.queryByRole("dialog")).toBeNull();
    s.emit({ version: "0.2.1", current: "0.1.1", notes: "**Faster** sync" });
    expect(await within(await dialog("0.2.1")).findByText("Faster")).toBeInTheDocument();
  });

  it("keeps an offer the event brought over the remembered one", async () => {
    let answer: (v: unknown) => void = () => {};
    installFakeBridge({ update_pending: () => new Promise((r) => (answer = r)), update_install: () => null });
    render(<UpdateBanner />);
    await act(async () => {});
    act(() => (window.__VEXA_SHELL__ as FakeBridge).emit("update-available", { version: "0.3.0", current: "0.1.1" }));
    await dialog("0.3.0");
    await act(async () => answer({ version: "0.2.0", current: "0.1.1" }));
    expect(screen.getByRole("dialog", { name: "Version 0.3.0 is ready" })).toBeInTheDocument();
  });

  it("shows the install's progress in its button, and neither Later nor Escape leaves it", async () => {
    const s = offerShell({ version: "0.2.0", current: "0.1.1" });
    const offer = await dialog("0.2.0");
    fireEvent.click(within(offer).getByRole("button", { name: "Restart to update" }));
    expect(await within(offer).findByRole("button", { name: "Saving your study…" })).toBeDisabled();
    s.send({ phase: "downloading", downloaded: 5_242_880, total: 10_485_760 });
    expect(within(offer).getByRole("button", { name: "Downloading 50%" })).toBeDisabled();
    for (const later of within(offer).getAllByRole("button", { name: "Later" })) expect(later).toBeDisabled();
    fireEvent.keyDown(offer, { key: "Escape" });
    s.send({ phase: "restarting" });
    expect(within(screen.getByRole("dialog")).getByRole("button", { name: "Restarting…" })).toBeDisabled();
  });

  it.each([
    // what update_install answers -> what the dialog says
    [() => ({ ok: false, error: "no_update" }), "You already have the latest version."],
    [() => ({ ok: false, error: "offline" }), "Couldn't reach the update server. Check your connection and try again."],
    [() => ({ ok: false, error: "unavailable" }), "The update didn't install. Try again, or download it from the website."],
    [() => ({ ok: false }), "The update didn't install. Try again, or download it from the website."],
    [() => ({ ok: false, error: "toString" }), "The update didn't install. Try again, or download it from the website."],
    [() => { throw "install refused"; }, "The update didn't install. Try again, or download it from the website."],
  ])("ends a failed install with its text and the buttons back (%#)", async (install, text) => {
    let calls = 0;
    offerShell({ version: "0.2.0", current: "0.1.1" }, () => (calls++ === 0 ? install() : new Promise(() => {})));
    const offer = await dialog("0.2.0");
    fireEvent.click(within(offer).getByRole("button", { name: "Restart to update" }));
    expect(await within(offer).findByRole("alert")).toHaveTextContent(text);
    expect(within(offer).getByRole("button", { name: "Restart to update" })).toBeEnabled();
    for (const later of within(offer).getAllByRole("button", { name: "Later" })) expect(later).toBeEnabled();
    // Trying again clears the last failure's text.
    fireEvent.click(within(offer).getByRole("button", { name: "Restart to update" }));
    await within(offer).findByRole("button", { name: "Saving your study…" });
    expect(within(offer).queryByRole("alert")).toBeNull();
  });
});
