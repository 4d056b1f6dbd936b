// Pictures of the main views in both themes for a person to look at, and a layout check:
// nothing may scroll sideways in the smallest window.

import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { ARTIFACTS, launch, openPage, serveDist, type Served } from "./harness";

let served: Served;
let browser: Browser;

beforeAll(async () => {
  served = await serveDist();
  browser = await launch();
  await mkdir(ARTIFACTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  await served?.close();
});

const VIEWS = [
  { name: "signin", scenario: "signed-out", ready: ".signin" },
  { name: "main-tracking-banners", scenario: "banners", ready: ".banner" },
  { name: "policy-sheet", scenario: "ack", ready: "dialog.sheet[open] .policy-rows" },
  { name: "idle-dialog", scenario: "idle", ready: "dialog.idle[open]" },
] as const;

describe.each(["light", "dark"] as const)("%s theme", (theme) => {
  it.each(VIEWS)("$name renders without console problems and fits 380 px", async (view) => {
    const { page, context, problems } = await openPage(browser, served.url, {
      scenario: view.scenario,
      storage: { "vantore.theme": theme },
    });
    try {
      await page.waitForSelector(view.ready);
      expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(theme === "dark");
      await page.screenshot({ path: join(ARTIFACTS, `${view.name}-${theme}.png`), fullPage: view.name.startsWith("main") });

      await page.setViewportSize({ width: 380, height: 640 });
      const overflow = await page.evaluate(
        () => document.documentElement.scrollWidth - document.documentElement.clientWidth,
      );
      expect(overflow).toBe(0);
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });
});

it("keeps long names, addresses and messages inside 380 px", async () => {
  const { page, context, problems } = await openPage(browser, served.url, { scenario: "banners", width: 380, height: 640 });
  try {
    const long = "Supercalifragilisticexpialidocious-Consolidated-International-Holdings";
    await page.evaluate((l) => {
      window.__vantoreDemo!.set({
        user: { name: `Maximilian Alexander ${l}`, organizationName: l } as never,
        sync: { online: false, queuedIntervals: 1234, lastError: l } as never,
        storage: { capturingPaused: true, message: `https://storage.example.com/${l}/${l}` } as never,
        lastScreenshot: { activeAppName: `${l}.exe` } as never,
      });
    }, long);
    await page.getByText("Screenshots paused").waitFor();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    expect(overflow).toBe(0);
    await page.screenshot({ path: join(ARTIFACTS, "main-long-texts-380.png"), fullPage: true });
    expect(problems).toEqual([]);
  } finally {
    await context.close();
  }
});
