// The sign-in screen: browser and password modes, the device-link confirmation view, the
// server URL and the expiry reason.

import { describe, expect, it } from "vitest";
import { calls, clearCalls, commandNames, failNext, pageSuite, setState } from "./harness";

const open = pageSuite();

describe("sign-in screen", () => {
  it("starts with the default server and the system's theme when nothing is stored", async () => {
    const { page } = await open({ dark: true });
    expect(await page.getByRole("heading", { name: "Sign in" }).count()).toBe(1);
    expect(await page.getByText("Use your Vantore work account.").count()).toBe(1);
    expect(await page.locator(".server-chip").textContent()).toBe("http://127.0.0.1:8787");
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(true);
    expect(await page.title()).toBe("Vantore Desktop Tracker");
  });

  it("prefers the stored theme over the system's", async () => {
    const { page } = await open({ dark: true, storage: { "vantore.theme": "light" } });
    expect(await page.evaluate(() => document.documentElement.classList.contains("dark"))).toBe(false);
  });

  it("signs in with a password, storing the server used", async () => {
    const { page } = await open({ storage: { "vantore.server": "https://old.example.com" } });
    await page.getByRole("button", { name: "Sign in with a password instead" }).click();
    const email = page.getByLabel("E-mail");
    expect(await email.evaluate((e) => e === document.activeElement)).toBe(true);
    expect(await email.getAttribute("type")).toBe("email");
    expect(await page.getByPlaceholder("Password").getAttribute("required")).not.toBeNull();
    await page.getByRole("button", { name: "https://old.example.com" }).click();
    const server = page.getByLabel("Server URL");
    expect(await server.inputValue()).toBe("https://old.example.com");
    await server.fill("https://vantore.example.com");
    await email.fill("alex@example.com");
    await page.getByPlaceholder("Password").fill("secret");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.locator(".main").waitFor();
    expect((await calls(page)).find((c) => c.cmd === "login")).toEqual({
      cmd: "login",
      args: { apiBase: "https://vantore.example.com", email: "alex@example.com", password: "secret" },
    });
    expect(await page.evaluate(() => localStorage.getItem("vantore.server"))).toBe("https://vantore.example.com");
  });

  it("shows a failed sign-in in a red box and keeps the fields", async () => {
    const { page } = await open();
    await page.getByRole("button", { name: "Sign in with a password instead" }).click();
    await failNext(page, "login", { code: "INVALID_CREDENTIALS", message: "E-mail or password is wrong." });
    await page.getByLabel("E-mail").fill("alex@example.com");
    await page.getByPlaceholder("Password").fill("wrong");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.locator(".error-box").getByText("E-mail or password is wrong.").waitFor();
    expect(await page.getByLabel("E-mail").inputValue()).toBe("alex@example.com");
    expect(await page.getByPlaceholder("Password").inputValue()).toBe("wrong");
    expect(await page.evaluate(() => localStorage.getItem("vantore.server"))).toBeNull();
  });

  it("signs in with the browser: opens the link, shows the code and cancels", async () => {
    const { page } = await open();
    expect(
      await page.getByText("Vantore opens your browser. Confirm the code there; two-factor sign-in works as usual.").count(),
    ).toBe(1);
    await page.getByRole("button", { name: "Sign in with your browser" }).click();
    await page.getByText("Confirm this code in your browser").waitFor();
    expect(await page.locator(".user-code").textContent()).toBe("WDJB-MJHT");
    expect(await page.getByText("Waiting for you to confirm…").count()).toBe(1);
    expect(await page.locator(".device-link .small").textContent()).toBe(
      "Or go to http://127.0.0.1:8787/device and enter the code.",
    );
    expect(await calls(page)).toEqual([
      { cmd: "get_state", args: {} },
      { cmd: "start_device_link", args: { apiBase: "http://127.0.0.1:8787" } },
      { cmd: "open_url", args: { url: "http://127.0.0.1:8787/device?code=WDJB-MJHT" } },
    ]);
    expect(await page.evaluate(() => localStorage.getItem("vantore.server"))).toBe("http://127.0.0.1:8787");

    await clearCalls(page);
    await page.getByRole("button", { name: "Open the browser again" }).click();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Sign in with your browser" }).waitFor();
    expect(await calls(page)).toEqual([
      { cmd: "open_url", args: { url: "http://127.0.0.1:8787/device?code=WDJB-MJHT" } },
      { cmd: "cancel_device_link", args: {} },
    ]);
  });

  it("moves on to the main screen when the tick reports the confirmed link", async () => {
    const { page } = await open();
    await page.getByRole("button", { name: "Sign in with your browser" }).click();
    await page.getByText("Confirm this code in your browser").waitFor();
    await page.evaluate(() => window.__vantoreDemo!.confirmDeviceLink());
    await page.locator(".main").waitFor();
    expect(await commandNames(page)).toContain("list_projects");
  });

  it("shows a failed link's message in the amber box", async () => {
    const { page } = await open();
    await setState(page, {
      deviceLink: {
        userCode: "WDJB-MJHT",
        verificationUri: "https://vantore.example.com/device",
        verificationUriComplete: "https://vantore.example.com/device?code=WDJB-MJHT",
        expiresAt: "2026-01-31T15:07:00.000Z",
        status: "EXPIRED",
        message: "The code expired. Start again.",
      },
    });
    await page.locator(".warn-box").getByText("The code expired. Start again.").waitFor();
    expect(await page.getByRole("button", { name: "Sign in with your browser" }).count()).toBe(1);
  });

  it("names the expiry, and that the timer still runs", async () => {
    const { page } = await open({ scenario: "expired" });
    expect(
      await page
        .getByText("Your session expired. Sign in again to keep syncing — the timer is still running.")
        .count(),
    ).toBe(1);
    await setState(page, { tracking: false });
    expect(await page.getByText("Your session expired. Sign in again to keep syncing.").count()).toBe(1);
    await setState(page, { sync: { authExpired: false } });
    await page.locator(".main").waitFor();
  });

  it("does not let the page's text be selected, but the fields can be", async () => {
    const { page } = await open();
    await page.getByRole("button", { name: "Sign in with a password instead" }).click();
    expect(await page.evaluate(() => getComputedStyle(document.body).userSelect)).toBe("none");
    expect(await page.getByLabel("E-mail").evaluate((e) => getComputedStyle(e).userSelect)).not.toBe("none");
  });
});
