// The policy review sheet: when it opens by itself, "Not now", and a policy that changes
// while the sheet is open.

import { describe, expect, it } from "vitest";
import { clearCalls, calls, commandNames, failNext, pageSuite, setState } from "./harness";

const open = pageSuite();
const SHEET = "dialog.sheet[open]";

describe("policy sheet", () => {
  it("opens by itself while stopped, without a close cross, and stays closed after Not now until start is pressed", async () => {
    const { page } = await open({ scenario: "ack" });
    const sheet = page.locator(SHEET);
    await sheet.waitFor();
    expect(await sheet.getByRole("heading").textContent()).toBe("What Vantore records");
    expect(await sheet.getByRole("button", { name: "Close" }).count()).toBe(0);
    expect(await sheet.locator(".info-box").textContent()).toBe(
      "Your organisation changed what Vantore records. Please review the changes and accept them before your next session.",
    );
    expect(await sheet.getByText("You can start the timer after you accept.").count()).toBe(1);
    // Escape does not dismiss a sheet that needs an answer.
    await page.keyboard.press("Escape");
    expect(await sheet.count()).toBe(1);
    expect(await commandNames(page)).toContain("refresh_policy");

    await sheet.getByRole("button", { name: "Not now" }).click();
    expect(await page.locator(SHEET).count()).toBe(0);

    // Ticks with the same state do not bring it back.
    await setState(page, { todayTotalSeconds: 100 });
    await setState(page, { todayTotalSeconds: 101 });
    expect(await page.locator(SHEET).count()).toBe(0);

    await clearCalls(page);
    const start = page.getByRole("button", { name: "Review what Vantore records" });
    expect(await page.locator(".timer .caption").textContent()).toBe("Review needed");
    await start.click();
    await page.locator(SHEET).waitFor();
    expect(await commandNames(page)).toEqual(["refresh_policy"]);
  });

  it("greets a first policy with the organisation's name", async () => {
    const { page } = await open({ scenario: "first-ack" });
    await page.locator(SHEET).waitFor();
    expect(await page.locator(`${SHEET} .info-box`).textContent()).toBe(
      "Before you start, here is exactly what Northwind Studio records while your timer runs.",
    );
  });

  it("accepting sends the shown version and closes the sheet", async () => {
    const { page } = await open({ scenario: "ack" });
    await page.locator(SHEET).waitFor();
    await page.getByRole("button", { name: "I understand — accept" }).click();
    await page.locator(SHEET).waitFor({ state: "detached" });
    expect((await calls(page)).filter((c) => c.cmd === "acknowledge_policy")).toEqual([
      { cmd: "acknowledge_policy", args: { policyVersion: "v8" } },
    ]);
    expect(await page.locator(".timer .caption").textContent()).toBe("Ready");
  });

  it("refreshes to the new version after POLICY_CHANGED and accepts what is now shown", async () => {
    const { page } = await open({ scenario: "ack" });
    await page.locator(SHEET).waitFor();
    await page.waitForFunction(() => window.__vantoreDemo!.calls.some((c) => c.cmd === "refresh_policy"));
    // The organisation publishes another version while the sheet is open.
    await setState(page, { policy: { version: "v9", policy: { screenshotsPerSlot: 0 } } });
    const updated = page.getByText(
      "The policy was updated while this screen was open. The list below shows the new version.",
    );
    await updated.waitFor();
    expect(await page.locator('[data-row="screenshots"] .row-detail').textContent()).toBe("No screenshots are taken.");

    await clearCalls(page);
    await page.getByRole("button", { name: "I understand — accept" }).click();
    await page.getByText("The policy changed while you were reviewing it. Please review the updated version.").waitFor();
    await updated.waitFor({ state: "detached" });
    expect(await calls(page)).toEqual([
      { cmd: "acknowledge_policy", args: { policyVersion: "v8" } },
      { cmd: "get_state", args: {} },
    ]);

    await page.getByRole("button", { name: "I understand — accept" }).click();
    await page.locator(SHEET).waitFor({ state: "detached" });
    expect((await calls(page)).at(-1)).toEqual({ cmd: "acknowledge_policy", args: { policyVersion: "v9" } });
  });

  it("shows other acknowledgement failures in the sheet and keeps it open", async () => {
    const { page } = await open({ scenario: "ack" });
    await page.locator(SHEET).waitFor();
    await failNext(page, "acknowledge_policy", { code: "OFFLINE", message: "Vantore cannot reach the server." });
    await page.getByRole("button", { name: "I understand — accept" }).click();
    await page.locator(`${SHEET} .error-box`).getByText("Vantore cannot reach the server.").waitFor();
    expect(await page.locator(SHEET).count()).toBe(1);
    // Only POLICY_CHANGED reloads the state; the one get_state is the page's first.
    expect((await commandNames(page)).filter((c) => c === "get_state")).toEqual(["get_state"]);
  });

  it("does not open while the timer runs, offers Review the change, and opens when the timer stops", async () => {
    const { page } = await open({ scenario: "tracking" });
    await setState(page, { policy: { requiresAcknowledgement: true, version: "v8" } });
    const banner = page.locator('[data-banner="policy-changed"]');
    await banner.waitFor();
    expect(await banner.locator(".banner-title").textContent()).toBe("Your organisation changed what Vantore records");
    expect(await page.locator(SHEET).count()).toBe(0);

    await banner.getByRole("button", { name: "Review the change" }).click();
    await page.locator(SHEET).waitFor();
    expect(await page.getByText("Your current session continues under the previous rules.").count()).toBe(1);
    await page.getByRole("button", { name: "Not now" }).click();
    expect(await page.locator(SHEET).count()).toBe(0);

    await page.getByRole("button", { name: "Stop timer" }).click();
    await page.locator(SHEET).waitFor();
    expect(await commandNames(page)).toContain("stop_timer");
  });

  it("opens from the header and the footer and closes with its cross when nothing needs accepting", async () => {
    const { page } = await open({ scenario: "ready" });
    for (const opener of [
      page.locator(".app-header").getByRole("button", { name: "What Vantore records" }),
      page.locator(".footer").getByRole("button", { name: "What Vantore records" }),
    ]) {
      await opener.click();
      const sheet = page.locator(SHEET);
      await sheet.waitFor();
      expect(await sheet.getByRole("button", { name: "I understand — accept" }).count()).toBe(0);
      expect(await sheet.getByRole("button", { name: "Close" }).count()).toBe(2);
      await sheet.getByRole("button", { name: "Close" }).first().click();
      await sheet.waitFor({ state: "detached" });
    }
  });

  it("opens the dashboard through the shell", async () => {
    const { page } = await open({ scenario: "ready" });
    await page.locator(".footer").getByRole("button", { name: "What Vantore records" }).click();
    await page.getByRole("button", { name: "Open My Tracking in the dashboard" }).click();
    await page.waitForFunction(() => window.__vantoreDemo!.calls.some((c) => c.cmd === "open_url"));
    expect((await calls(page)).filter((c) => c.cmd === "open_url")).toEqual([
      { cmd: "open_url", args: { url: "http://127.0.0.1:8787/me/tracking" } },
    ]);
  });

  it("opens when a command fails with ACK_REQUIRED", async () => {
    const { page } = await open({ scenario: "ready" });
    await failNext(page, "start_timer", {
      code: "ACK_REQUIRED",
      message: "Review what Vantore records and accept it before starting the timer.",
    });
    await page.getByRole("button", { name: "Start timer" }).click();
    await page.locator(SHEET).waitFor();
    expect(await page.locator(".main .error-box").count()).toBe(0);
  });
});
