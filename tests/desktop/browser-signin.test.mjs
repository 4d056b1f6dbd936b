// Browser sign-in through the real window: the page starts a device link, the stand-in browser
// is asked to open the confirmation address, a person confirms the code on the dev server's page
// (driven here over HTTP), and the window moves on to the main screen.
import { describe } from "node:test";
import assert from "node:assert/strict";
import { drivenProgram } from "./lib/driven.mjs";
import { DEMO } from "./lib/devserver.mjs";
import { acceptPolicy, setServer } from "./lib/page.mjs";
import { artefactDir, skipReason } from "./lib/program.mjs";
import { waitFor } from "./lib/process.mjs";
import { screenshot } from "./lib/x11.mjs";

const skip = skipReason();

describe("browser sign-in", { skip }, () => {
  let server;
  let instance;
  let session;
  let window;
  let userCode;
  const step = drivenProgram("browser", {
    prepare: (server) => server.control("PUT", "device-links/timing", { interval: 1, expiresIn: 600 }),
    started: (p) => ({ instance, server, session, window } = p),
  });

  step("shows the code to confirm and asks the browser to open the confirmation page", async () => {
    await session.waitText("Sign in with your browser");
    await setServer(session, server.url);
    await session.clickButton("Sign in with your browser");
    await session.waitText("Confirm this code in your browser");
    userCode = (await session.text(await session.waitElement("p.user-code"))).trim();
    assert.match(userCode, /^[A-Z0-9-]{6,}$/);
    const text = await session.waitText("Waiting for you to confirm…");
    assert.match(text, new RegExp(`Or go to ${server.url}/device\\S* and enter the code\\.`));
    const opened = await waitFor("the browser to be asked to open the page", async () => {
      const urls = await instance.openedUrls();
      return urls.length ? urls : false;
    });
    assert.equal(opened.length, 1);
    const url = new URL(opened[0]);
    assert.equal(url.origin + url.pathname, `${server.url}/device`);
    assert.equal(url.searchParams.get("user_code")?.replace(/-/g, ""), userCode.replace(/-/g, ""));
    assert.deepEqual((await server.control("GET", "device-links")).pending.map((c) => c.replace(/-/g, "")),
      [userCode.replace(/-/g, "")]);
    await screenshot(window, artefactDir, "04-browser-sign-in");
  });

  step("the code confirmed on the server's page moves the window on to the main screen", async () => {
    const form = new URLSearchParams({ user_code: userCode, email: DEMO.email, password: DEMO.password, decision: "approve" });
    const res = await fetch(`${server.url}/device`, { method: "POST", body: form });
    assert.equal(res.status, 200, await res.text());
    await session.waitText("Before you start, here is exactly what Morvik Demo Ltd records", 20000);
    await acceptPolicy(session);
    const main = await session.waitText(DEMO.name);
    assert.match(main, /Morvik Demo Ltd/);
    assert.equal((await session.bridge("get_state")).result.user.email, DEMO.email);
  });
});
