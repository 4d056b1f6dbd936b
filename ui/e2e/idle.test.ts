// The idle question.

import { describe, expect, it } from "vitest";
import { calls, clearCalls, failNext, pageSuite, plain, setState } from "./harness";

const open = pageSuite();

const IDLE = {
  idleSince: "2026-01-31T15:00:00.000Z",
  idleSeconds: 420,
  autoStopAt: "2026-01-31T15:30:00.000Z",
};

describe("idle dialog", () => {
  it.each([
    ["Keep idle time", true],
    ["Discard idle time", false],
  ] as const)("%s answers with keep %s and closes", async (button, keep) => {
    const { page } = await open({ scenario: "tracking" });
    await setState(page, { idle: IDLE });
    const dialog = page.locator("dialog.idle[open]");
    await dialog.waitFor();
    expect(await dialog.getByRole("heading").textContent()).toBe("You’ve been idle");
    const texts = (await dialog.locator("p").allTextContents()).map(plain);
    expect(texts).toEqual([
      "No keyboard or mouse activity since 3:00 PM (7m). Were you working?",
      "The timer keeps running and uploads wait until you choose. If you don’t answer, the timer stops at 3:30 PM and the idle time is not recorded.",
    ]);
    // The page behind is not reachable while the question stands.
    await clearCalls(page);
    await expect(page.getByRole("button", { name: "Stop timer" }).click({ timeout: 500 })).rejects.toThrow();
    expect(await calls(page)).toEqual([]);

    await dialog.getByRole("button", { name: button }).click();
    await dialog.waitFor({ state: "detached" });
    expect(await calls(page)).toEqual([{ cmd: "resolve_idle", args: { keep } }]);
  });

  it("disables both answers while the command runs and shows a failure", async () => {
    const { page } = await open({ scenario: "idle" });
    const dialog = page.locator("dialog.idle[open]");
    await dialog.waitFor();
    await page.evaluate(() => {
      window.__vantoreDemo!.delayMs = 400;
    });
    await failNext(page, "resolve_idle", { code: "LOCAL_DB_ERROR", message: "database is locked" });
    await dialog.getByRole("button", { name: "Keep idle time" }).click();
    expect(await dialog.getByRole("button", { name: "Keep idle time" }).isDisabled()).toBe(true);
    expect(await dialog.getByRole("button", { name: "Discard idle time" }).isDisabled()).toBe(true);
    expect(await dialog.locator(".spin").count()).toBe(1);
    await page.getByText("database is locked").first().waitFor();
    expect(await dialog.getByRole("button", { name: "Keep idle time" }).isDisabled()).toBe(false);
    expect(await dialog.count()).toBe(1);
  });

  it("stays while the snapshot has idle, even after the timer stopped, and goes when it is answered elsewhere", async () => {
    const { page } = await open({ scenario: "idle" });
    const dialog = page.locator("dialog.idle[open]");
    await dialog.waitFor();
    await setState(page, { tracking: false, currentSlot: null });
    expect(await dialog.count()).toBe(1);
    await setState(page, { idle: null });
    await dialog.waitFor({ state: "detached" });
  });
});
