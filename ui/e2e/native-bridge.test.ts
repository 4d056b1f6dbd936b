// The page inside the shell: commands go through the WebKit message handler and events come
// in through window.__vantoreDispatch. Here a small script plays the shell's part.

import { describe, expect, it } from "vitest";
import { readySnapshot } from "../src/demo/fixtures";
import { pageSuite } from "./harness";

const open = pageSuite();

function shellScript(): string {
  const snapshot = readySnapshot("https://vantore.example.com");
  return `
    window.__posted = [];
    const snapshot = ${JSON.stringify(snapshot)};
    window.webkit = { messageHandlers: { vantore: { postMessage(message) {
      window.__posted.push(message);
      switch (message.cmd) {
        case "get_state": return Promise.resolve({ ok: true, result: snapshot });
        case "list_projects": return Promise.resolve({ ok: true, result: [{ id: "p1", name: "Client work", tasks: [] }] });
        case "last_selection": return Promise.resolve({ ok: false, error: { code: "LOCAL_DB_ERROR", message: "no row" } });
        case "start_timer": return Promise.resolve({ ok: false, error: "missing field \`projectId\`" });
        case "stop_timer": return Promise.resolve({ ok: false, error: { code: "INTERNAL", message: "worker gone" } });
        default: return Promise.resolve({ ok: true, result: snapshot });
      }
    } } } };
  `;
}

describe("native bridge", () => {
  it("uses the WebKit handler, renders ticks from __vantoreDispatch and shows both kinds of errors", async () => {
    const { page } = await open({ initScript: shellScript() });
    await page.locator(".main").waitFor();
    await page.locator("option", { hasText: "Client work" }).waitFor({ state: "attached" });
    expect(await page.evaluate(() => typeof window.__vantoreDemo)).toBe("undefined");
    expect(await page.evaluate(() => (window as unknown as { __posted: unknown[] }).__posted)).toEqual([
      { cmd: "get_state", args: {} },
      { cmd: "list_projects", args: {} },
      { cmd: "last_selection", args: {} },
    ]);
    // A failed last_selection counts as none: the first project is chosen, no error shown.
    expect(await page.locator(".error-box").count()).toBe(0);

    await page.getByRole("button", { name: "Start timer" }).click();
    await page.locator(".error-box").getByText("missing field `projectId`").waitFor();

    await page.evaluate(() => {
      const dispatch = (window as unknown as { __vantoreDispatch: (e: string, p: unknown) => void }).__vantoreDispatch;
      dispatch("vantore://idle", { idleSince: "2026-01-31T15:00:00.000Z", idleSeconds: 1, autoStopAt: "2026-01-31T15:30:00.000Z" });
    });
    // Events other than the tick are not rendered.
    expect(await page.locator("dialog.idle").count()).toBe(0);

    await page.evaluate((snap) => {
      const dispatch = (window as unknown as { __vantoreDispatch: (e: string, p: unknown) => void }).__vantoreDispatch;
      dispatch("vantore://tick", {
        ...snap,
        tracking: true,
        projectId: "p1",
        elapsedSessionSeconds: 3909,
        sessionStartedAt: "2026-01-31T14:00:00.000Z",
      });
    }, readySnapshot("https://vantore.example.com"));
    await page.getByRole("button", { name: "Stop timer" }).waitFor();
    expect(await page.getByTestId("clock").textContent()).toBe("01:05:09");

    await page.getByRole("button", { name: "Stop timer" }).click();
    await page.locator(".error-box").getByText("worker gone").waitFor();
  });
});
