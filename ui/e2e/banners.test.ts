// Banners of the main screen: conditions, order, texts and the commands their buttons send.

import { describe, expect, it } from "vitest";
import { bannerTitles, calls, clearCalls, commandNames, failNext, pageSuite, plain, setState } from "./harness";

const open = pageSuite();

const AT = "2026-01-31T15:07:00.000Z";
const LIMIT = {
  kind: "DAILY",
  limitSeconds: 27_000,
  usedSeconds: 26_941,
  remainingSeconds: 59,
  warning: true,
  reached: false,
  budgetStopProjectId: null,
};

describe("banners", () => {
  it("words a limit of seven and a half hours and a remaining time under a minute", async () => {
    const { page } = await open({ scenario: "tracking" });
    await setState(page, { limit: LIMIT });
    const banner = page.locator('[data-banner="limit"]');
    await banner.waitFor();
    expect(await banner.locator(".banner-title").textContent()).toBe("under a minute left today");
    expect(await banner.locator(".banner-body").textContent()).toBe(
      "The timer stops automatically at your daily limit of 7.5 h.",
    );
    expect(await banner.getAttribute("class")).toContain("banner-warn");
  });

  it("reports a reached limit once: the LIMIT_REACHED notice hides the limit banner until dismissed", async () => {
    const { page } = await open({ scenario: "ready" });
    await setState(page, {
      limit: { ...LIMIT, usedSeconds: 27_000, remainingSeconds: 0, reached: true },
      notice: { code: "LIMIT_REACHED", message: "You reached your daily limit of 7.5 h.", at: AT },
    });
    await page.locator('[data-banner="notice"]').waitFor();
    expect((await bannerTitles(page)).map(plain)).toEqual(["Timer stopped at 3:07 PM: limit reached"]);
    expect(await page.locator('[data-banner="notice"]').getAttribute("role")).toBe("alert");

    await clearCalls(page);
    await page.locator('[data-banner="notice"]').getByRole("button", { name: "Dismiss" }).click();
    await page.locator('[data-banner="limit"]').waitFor();
    expect(await commandNames(page)).toEqual(["dismiss_notice"]);
    expect(await bannerTitles(page)).toEqual(["You reached your daily limit of 7.5 h"]);
    expect(await page.locator('[data-banner="limit"] .banner-body').textContent()).toBe(
      "The timer can start again when the limit resets. Time tracked until now was saved.",
    );
  });

  it("shows the required update instead of the offer, with Updating… disabled while installing", async () => {
    const { page } = await open({ scenario: "ready" });
    await setState(page, {
      policy: { updateRequired: true, minAgentVersion: "1.4.0" },
      update: { available: "1.4.0", installing: false },
    });
    const banner = page.locator('[data-banner="update-required"]');
    await banner.waitFor();
    expect(await bannerTitles(page)).toEqual(["Update required"]);
    expect(await banner.locator(".banner-body").first().textContent()).toBe(
      "This version of Vantore (1.3.0) is no longer supported by your organisation. Install version 1.4.0 or later to track time.",
    );
    await clearCalls(page);
    await banner.getByRole("button", { name: "Update now" }).click();
    await banner.getByRole("button", { name: "Updating…" }).waitFor();
    expect(await commandNames(page)).toEqual(["install_update"]);
    expect(await banner.getByRole("button", { name: "Updating…" }).isDisabled()).toBe(true);
    // The start button is blocked by the required update.
    expect(await page.getByRole("button", { name: "Start timer" }).isDisabled()).toBe(true);

    await setState(page, { update: { installing: false, error: "The download was interrupted." } });
    await banner.getByText("The update failed: The download was interrupted.").waitFor();
  });

  it("offers the update only when neither tracking nor on a break", async () => {
    const { page } = await open({ scenario: "tracking" });
    await setState(page, { update: { available: "1.3.2" } });
    const banner = page.locator('[data-banner="update-available"]');
    await banner.waitFor();
    expect(await banner.locator(".banner-title").textContent()).toBe("Vantore 1.3.2 is available");
    expect(await banner.locator(".banner-body").textContent()).toBe(
      "It installs when you stop the timer, never in the middle of a session.",
    );
    expect(await banner.getByRole("button").count()).toBe(0);
    await page.getByRole("button", { name: "Stop timer" }).click();
    await banner.getByText("Vantore restarts to finish the update.").waitFor();
    expect(await banner.getByRole("button", { name: "Update now" }).count()).toBe(1);
  });

  it("offers Open Settings for a notice with a settings link, and the cross dismisses it", async () => {
    const { page } = await open({ scenario: "ready" });
    await setState(page, {
      notice: {
        code: "SCREEN_CAPTURE_BLOCKED",
        message: "Windows blocked the screen capture.",
        at: AT,
        settingsUrl: "ms-settings:privacy",
      },
    });
    const banner = page.locator('[data-banner="notice"]');
    await banner.waitFor();
    expect(plain(await banner.locator(".banner-title").textContent())).toBe(
      "Timer stopped at 3:07 PM: screen capture permission needed",
    );
    await clearCalls(page);
    await banner.getByRole("button", { name: "Open Settings" }).click();
    await banner.getByRole("button", { name: "Dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    expect(await calls(page)).toEqual([
      { cmd: "open_url", args: { url: "ms-settings:privacy" } },
      { cmd: "dismiss_notice", args: {} },
    ]);
  });

  it("opens the capture-permission banner from a failed start; Check again replaces its error, then clears it", async () => {
    const { page } = await open({ scenario: "ready" });
    await page.evaluate(() => {
      window.__vantoreDemo!.captureBlocked = true;
    });
    await page.getByRole("button", { name: "Start timer" }).click();
    const banner = page.locator('[data-banner="capture-permission"]');
    await banner.waitFor();
    expect(await banner.locator(".banner-title").textContent()).toBe("Screen capture permission needed");
    expect(await banner.locator(".banner-body").textContent()).toBe(
      "Windows blocked the screen capture. Allow apps to capture the screen in the privacy settings.",
    );
    expect(await page.locator(".main .error-box").count()).toBe(0);

    await clearCalls(page);
    await banner.getByRole("button", { name: "Open Settings" }).click();
    await failNext(page, "check_screen_permission", {
      code: "WAYLAND_RESTRICTED",
      message: "The desktop does not allow screen capture.",
    });
    await banner.getByRole("button", { name: "Check again" }).click();
    await banner.getByText("The desktop does not allow screen capture.").waitFor();
    expect(await banner.getByRole("button", { name: "Open Settings" }).count()).toBe(0);

    await page.evaluate(() => {
      window.__vantoreDemo!.captureBlocked = false;
    });
    await banner.getByRole("button", { name: "Check again" }).click();
    await banner.waitFor({ state: "detached" });
    expect(await calls(page)).toEqual([
      { cmd: "open_url", args: { url: "ms-settings:privacy" } },
      { cmd: "check_screen_permission", args: {} },
      { cmd: "check_screen_permission", args: {} },
    ]);
  });

  it("words one failed interval in the singular and resolves it with Try again or Discard", async () => {
    const { page } = await open({ scenario: "ready" });
    await setState(page, { sync: { failedIntervals: 1, lastFailure: null } });
    const banner = page.locator('[data-banner="failed-uploads"]');
    await banner.waitFor();
    expect(await banner.locator(".banner-title").textContent()).toBe("1 interval could not be uploaded");
    expect(await banner.locator(".banner-body").textContent()).toBe("The server refused them.");
    await clearCalls(page);
    await banner.getByRole("button", { name: "Try again" }).click();
    await banner.waitFor({ state: "detached" });
    await setState(page, { sync: { failedIntervals: 3, lastFailure: "Project is archived" } });
    await banner.getByText("3 intervals could not be uploaded").waitFor();
    await banner.getByText("The server said: Project is archived").waitFor();
    await banner.getByRole("button", { name: "Discard" }).click();
    await banner.waitFor({ state: "detached" });
    expect(await calls(page)).toEqual([
      { cmd: "resolve_failed", args: { retry: true } },
      { cmd: "resolve_failed", args: { retry: false } },
    ]);
  });

  it("puts several banners in their fixed order above the red box", async () => {
    const { page } = await open({ scenario: "banners" });
    await setState(page, {
      trackingElsewhere: { deviceName: "OFFICE-PC", since: AT },
      storage: { capturingPaused: true, message: "Less than 1 GB is free on the disk." },
      inputMonitoring: { available: false, error: "The keyboard hook could not be installed." },
    });
    await failNext(page, "take_break", { code: "LOCAL_DB_ERROR", message: "disk I/O error" });
    await page.getByRole("button", { name: "Take a break" }).click();
    await page.locator(".main .error-box").waitFor();
    expect(await bannerTitles(page)).toEqual([
      "Vantore 1.3.2 is available",
      "39 min left today",
      "Screenshots paused",
      "1 interval could not be uploaded",
      "Keyboard and mouse activity cannot be measured",
      "Your computer clock is off",
    ]);
    // The red box comes after the last banner.
    const order = await page.locator(".banners > *").evaluateAll((els) =>
      els.map((e) => e.getAttribute("data-banner") ?? e.className),
    );
    expect(order.at(-1)).toBe("error-box");
    expect(await page.locator(".main .error-box").textContent()).toBe("disk I/O error");
  });

  it("hides the input-monitoring warning when the applied policy records no activity", async () => {
    const { page } = await open({ scenario: "ready" });
    await setState(page, {
      inputMonitoring: { available: false, error: "No hooks." },
      policy: { policy: { recordActivity: false } },
    });
    await setState(page, { sync: { clockDriftFlagged: true, clockDriftSeconds: -94 } });
    await page.locator('[data-banner="clock-drift"]').waitFor();
    expect(await bannerTitles(page)).toEqual(["Your computer clock is off"]);
    expect(await page.locator('[data-banner="clock-drift"] .banner-body').textContent()).toBe(
      "It differs from the server by 94s. Enable automatic date & time so your hours are recorded correctly.",
    );
  });
  it("says when websites cannot be recorded, and that the agent turned the accessibility interface on", async () => {
    const { page } = await open({ scenario: "tracking" });
    const info =
      "Vantore turned on your desktop's accessibility interface, through which it reads the address of the browser in front. It turns it off again when the timer stops.";
    const error =
      "Chromium Web Browser does not show its address bar to Vantore. Restart it with the option --force-renderer-accessibility to have its websites recorded.";
    await setState(page, {
      policy: { policy: { appTracking: "APPS_AND_SITES" }, applied: { appTracking: "APPS_AND_SITES" } },
      siteRecording: { available: false, error, info },
    });
    const banner = page.locator('[data-banner="site-recording"]');
    await banner.waitFor();
    expect(await banner.locator(".banner-title").textContent()).toBe("Websites cannot be recorded");
    expect(await banner.locator(".banner-body").textContent()).toBe(error);
    expect(await banner.getAttribute("class")).toContain("banner-warn");
    expect(await page.getByTestId("site-recording-info").textContent()).toBe(info);

    // Readable again: the banner goes, the quiet line stays while the switch is on.
    await setState(page, { siteRecording: { available: true, error: null, info } });
    await banner.waitFor({ state: "detached" });
    expect(await page.getByTestId("site-recording-info").textContent()).toBe(info);
  });
});
