// The main screen: selection, start and stop, the sync pill, the note, break and the
// web view's "online" event.

import { describe, expect, it } from "vitest";
import { calls, clearCalls, commandNames, failNext, pageSuite, plain, setState } from "./harness";

const open = pageSuite();

async function selectValue(page: import("playwright-core").Page, label: string): Promise<string> {
  return page.getByLabel(label, { exact: true }).inputValue();
}

describe("main screen", () => {
  it("loads projects, restores the last selection and starts the timer with it", async () => {
    const { page } = await open({ scenario: "ready" });
    await page.locator("option", { hasText: "Hero section" }).waitFor({ state: "attached" });
    expect(await commandNames(page)).toEqual(["get_state", "list_projects", "last_selection"]);
    expect(await selectValue(page, "Project")).toBe("p-website");
    expect(await selectValue(page, "Task")).toBe("t-hero");
    // Finished tasks are not offered.
    expect(await page.getByLabel("Task", { exact: true }).locator("option").allTextContents()).toEqual([
      "No specific task",
      "Hero section",
      "Navigation",
    ]);
    await clearCalls(page);
    await page.getByRole("button", { name: "Start timer" }).click();
    await page.getByRole("button", { name: "Stop timer" }).waitFor();
    expect(await calls(page)).toEqual([{ cmd: "start_timer", args: { projectId: "p-website", taskId: "t-hero" } }]);
    expect(await page.locator(".timer .caption").textContent()).toBe("Current session");
    expect(await page.getByPlaceholder("Add a note to this session").count()).toBe(1);
  });

  it("sends a null task when none is chosen, and changing project clears the task", async () => {
    const { page } = await open({ scenario: "ready" });
    await page.locator("option", { hasText: "Hero section" }).waitFor({ state: "attached" });
    await page.getByLabel("Project", { exact: true }).selectOption("p-mobile");
    expect(await selectValue(page, "Task")).toBe("");
    await clearCalls(page);
    await page.getByRole("button", { name: "Start timer" }).click();
    await page.getByRole("button", { name: "Stop timer" }).waitFor();
    expect(await calls(page)).toEqual([{ cmd: "start_timer", args: { projectId: "p-mobile", taskId: null } }]);
  });

  it("blocks the start with Choose a task first when a task is required", async () => {
    const { page } = await open({ scenario: "ready" });
    await setState(page, { policy: { policy: { requireTask: true } } });
    await page.locator("option", { hasText: "Hero section" }).waitFor({ state: "attached" });
    expect(await page.getByText("Task (required)").count()).toBe(1);
    await page.getByLabel("Project", { exact: true }).selectOption("p-internal");
    const start = page.getByRole("button", { name: "Start timer" });
    expect(await start.isDisabled()).toBe(true);
    expect(await start.getAttribute("title")).toBe("Choose a task first");
    expect(await page.getByText("This project has no open tasks. Ask its manager to add one.").count()).toBe(1);
    const first = page.getByLabel("Task (required)").locator("option").first();
    expect(await first.textContent()).toBe("Choose a task");
    expect(await first.isDisabled()).toBe(true);

    await page.getByLabel("Project", { exact: true }).selectOption("p-mobile");
    await page.getByLabel("Task (required)").selectOption("t-login");
    expect(await start.isDisabled()).toBe(false);
    expect(await start.getAttribute("title")).not.toBe("Choose a task first");
  });

  it("keeps the running timer on its project until a task is chosen for the new one", async () => {
    const { page } = await open({ scenario: "tracking" });
    await setState(page, { policy: { policy: { requireTask: true } } });
    await page.locator("option", { hasText: "Hero section" }).waitFor({ state: "attached" });
    await clearCalls(page);
    await page.getByLabel("Project", { exact: true }).selectOption("p-mobile");
    const hint = page.getByText("Choose a task to switch the running timer to this project.");
    await hint.waitFor();
    // A tick does not undo the choice and nothing was switched.
    await setState(page, { todayTotalSeconds: 5 });
    expect(await selectValue(page, "Project")).toBe("p-mobile");
    expect(await commandNames(page)).toEqual([]);

    await page.getByLabel("Task (required)").selectOption("t-login");
    await hint.waitFor({ state: "detached" });
    expect(await calls(page)).toEqual([{ cmd: "switch_task", args: { projectId: "p-mobile", taskId: "t-login" } }]);
  });

  it("switches the running timer when the task changes without a requirement", async () => {
    const { page } = await open({ scenario: "tracking" });
    await page.locator("option", { hasText: "Navigation" }).waitFor({ state: "attached" });
    await clearCalls(page);
    await page.getByLabel("Task", { exact: true }).selectOption("t-nav");
    await page.waitForFunction(() => window.__vantoreDemo!.calls.length > 0);
    expect(await calls(page)).toEqual([{ cmd: "switch_task", args: { projectId: "p-website", taskId: "t-nav" } }]);
  });

  it("creates a task, reloads the projects and chooses it; a failure stays under the form", async () => {
    const { page } = await open({ scenario: "ready" });
    await page.locator("option", { hasText: "Hero section" }).waitFor({ state: "attached" });
    await page.getByRole("button", { name: "New task" }).click();
    const name = page.getByPlaceholder("Task name");
    const add = page.getByRole("button", { name: "Add", exact: true });
    await name.fill("   ");
    expect(await add.isDisabled()).toBe(true);

    await failNext(page, "create_task", { code: "OFFLINE", message: "Vantore cannot reach the server." });
    await name.fill("Footer links");
    await add.click();
    await page.locator(".form-error").getByText("Vantore cannot reach the server.").waitFor();
    expect(await name.inputValue()).toBe("Footer links");

    await clearCalls(page);
    await add.click();
    await name.waitFor({ state: "detached" });
    await page.locator("option", { hasText: "Footer links" }).waitFor({ state: "attached" });
    expect(await selectValue(page, "Task")).toBe("t-new-1");
    expect((await commandNames(page)).slice(0, 3)).toEqual(["create_task", "list_projects", "last_selection"]);
    expect((await calls(page))[0].args).toEqual({ projectId: "p-website", name: "Footer links" });
  });

  it("words one queued interval offline in the singular and uploads on a click", async () => {
    const { page } = await open({ scenario: "ready" });
    await setState(page, { sync: { online: false, queuedIntervals: 1, lastError: "Cannot reach the server." } });
    const pill = page.getByTestId("sync-pill");
    expect(plain(await pill.textContent())).toBe("Offline — 1 interval waiting");
    expect(await pill.getAttribute("title")).toBe("Cannot reach the server.");
    await clearCalls(page);
    await pill.click();
    await page.waitForFunction(() => window.__vantoreDemo!.calls.length > 0);
    expect(await commandNames(page)).toEqual(["sync_now"]);

    await setState(page, { sync: { online: true, queuedIntervals: 3, heldIntervals: 2 } });
    expect(plain(await pill.textContent())).toBe("3 queued");
    expect(await pill.getAttribute("title")).toBe("2 waiting for an idle decision");
    await setState(page, { sync: { syncing: true } });
    expect(plain(await pill.textContent())).toBe("Syncing…");
    expect(await pill.evaluate((e) => e.tagName)).toBe("SPAN");
    await setState(page, {
      sync: { syncing: false, queuedIntervals: 0, heldIntervals: 0, lastSyncAt: "2026-01-31T15:07:09.000Z" },
    });
    expect(plain(await pill.textContent())).toBe("All Synced");
    expect(plain(await pill.getAttribute("title"))).toBe("Last sync 3:07:09 PM");
  });

  it("calls sync_now when the network comes back and ignores its failure", async () => {
    const { page } = await open({ scenario: "ready" });
    await failNext(page, "sync_now", { code: "OFFLINE", message: "Still offline." });
    await clearCalls(page);
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await page.waitForFunction(() => window.__vantoreDemo!.calls.some((c) => c.cmd === "sync_now"));
    await page.waitForTimeout(100);
    expect(await page.locator(".error-box").count()).toBe(0);
  });

  it("saves the note when the field loses focus, and Enter does the same", async () => {
    const { page } = await open({ scenario: "tracking" });
    const note = page.getByPlaceholder("Add a note to this session");
    expect(await note.inputValue()).toBe("Hero section: responsive images");
    await clearCalls(page);
    // Unchanged after trimming: nothing is sent.
    await note.fill("Hero section: responsive images  ");
    await note.press("Enter");
    expect(await commandNames(page)).toEqual([]);

    await note.fill("Hero section: lazy loading ");
    await note.press("Enter");
    await page.waitForFunction(() => window.__vantoreDemo!.calls.length > 0);
    expect(await calls(page)).toEqual([{ cmd: "set_note", args: { body: "Hero section: lazy loading " } }]);
    expect(await note.evaluate((e) => e === document.activeElement)).toBe(false);
    expect(await note.inputValue()).toBe("Hero section: lazy loading");
  });

  it("takes a break, counts it on the page's clock and resumes", async () => {
    const { page } = await open({ scenario: "tracking" });
    await page.getByRole("button", { name: "Take a break" }).click();
    await page.getByText("Nothing is recorded until you resume.").waitFor();
    expect(await page.locator(".timer .caption").textContent()).toBe("On break");
    expect(await page.getByRole("button", { name: "Take a break" }).count()).toBe(0);
    // The break's clock moves on by itself; a busy machine may skip a frame, so any second counts.
    await page.waitForFunction(() => /^00:00:0[1-9]$/.test(document.querySelector('[data-testid="clock"]')!.textContent!));
    await clearCalls(page);
    await page.getByRole("button", { name: "Resume" }).click();
    await page.getByRole("button", { name: "Stop timer" }).waitFor();
    expect(await commandNames(page)).toEqual(["resume_break"]);
  });

  it("shows the activity of the current slot, and a dash when it is not recorded", async () => {
    const { page } = await open({ scenario: "tracking" });
    expect(await page.getByTestId("activity-value").textContent()).toBe("77%");
    expect(await page.getByText("211/274s active").count()).toBe(1);
    await setState(page, { currentSlot: { activityTracked: false } });
    expect(await page.getByTestId("activity-value").textContent()).toBe("—");
    expect(await page.getByText("Activity not recorded by your organisation").count()).toBe(1);
    expect(await page.locator(".bar-fill").getAttribute("style")).toContain("width: 100%");
  });

  it("shows a command's message in the red box and a shell text error as it is", async () => {
    const { page } = await open({ scenario: "ready" });
    await failNext(page, "start_timer", "invalid type: integer, expected a string");
    await page.getByRole("button", { name: "Start timer" }).click();
    await page.locator(".main .error-box").getByText("invalid type: integer, expected a string").waitFor();
    await failNext(page, "start_timer", { unexpected: true });
    await page.getByRole("button", { name: "Start timer" }).click();
    await page.locator(".main .error-box").getByText("Unexpected error").waitFor();
    // The next successful command clears it.
    await page.getByRole("button", { name: "Start timer" }).click();
    await page.getByRole("button", { name: "Stop timer" }).waitFor();
    expect(await page.locator(".main .error-box").count()).toBe(0);
  });

  it("toggles the theme and remembers it; start at sign-in calls set_autostart", async () => {
    const { page } = await open({ scenario: "ready" });
    const toggle = page.getByRole("button", { name: "Toggle theme" });
    await toggle.click();
    expect(await page.evaluate(() => [document.documentElement.className, localStorage.getItem("vantore.theme")])).toEqual([
      "dark",
      "dark",
    ]);
    await toggle.click();
    expect(await page.evaluate(() => localStorage.getItem("vantore.theme"))).toBe("light");

    const autostart = page.getByLabel("Start at sign-in");
    expect(await autostart.getAttribute("type")).toBe("checkbox");
    await clearCalls(page);
    await autostart.check();
    await page.waitForFunction(() => window.__vantoreDemo!.calls.length > 0);
    expect(await calls(page)).toEqual([{ cmd: "set_autostart", args: { enabled: true } }]);
    await setState(page, { autostart: null });
    expect(await page.getByLabel("Start at sign-in").count()).toBe(0);
  });

  it("reaches the start button from the keyboard and starts with Enter", async () => {
    const { page } = await open({ scenario: "ready" });
    await page.locator("option", { hasText: "Hero section" }).waitFor({ state: "attached" });
    let focused = "";
    for (let i = 0; i < 15 && focused !== "Start timer"; i++) {
      await page.keyboard.press("Tab");
      focused = await page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? "");
    }
    expect(focused).toBe("Start timer");
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle);
    expect(outline).not.toBe("none");
    await clearCalls(page);
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Stop timer" }).waitFor();
    expect(await commandNames(page)).toEqual(["start_timer"]);
  });

  it("signs out", async () => {
    const { page } = await open({ scenario: "ready" });
    await page.getByRole("button", { name: "Sign out (queued data stays on this device)" }).click();
    await page.getByRole("heading", { name: "Sign in" }).waitFor();
    expect(await commandNames(page)).toContain("logout");
  });
});
