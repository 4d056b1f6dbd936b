// One working session through the real window, as a person does it: first start, password
// sign-in, the policy sheet, project and task, start, typing, a screenshot, a note, a break,
// a policy change while tracking, stop, upload through the sync pill, then the tray's toggle
// and quit. The dev server must then hold the slot rows with what was recorded.
import { describe } from "node:test";
import assert from "node:assert/strict";
import { drivenProgram } from "./lib/driven.mjs";
import { DEMO } from "./lib/devserver.mjs";
import { acceptPolicy, choose, clockSeconds, pressStartStop, signInWithPassword, syncThroughPill, waitStartStop } from "./lib/page.mjs";
import { artefactDir, query, skipReason } from "./lib/program.mjs";
import { awayFromSlotEnd, processAlive, sleep, waitFor } from "./lib/process.mjs";
import { TrayMenu } from "./lib/tray.mjs";
import { activate, key, nudgePointer, screenshot, typeText } from "./lib/x11.mjs";

const skip = skipReason();
const NOTE = "Drafting the release notes";

describe("a working session through the window", { skip }, () => {
  let server;
  let instance;
  let session;
  let pid;
  let window;
  const step = drivenProgram("session", {
    prepare: (server) => server.setPolicy({ screenshotsPerSlot: 3, screenshotsPerSlotMin: 3 }),
    started: (p) => ({ instance, server, session, pid, window } = p),
  });

  step("first start shows the sign-in screen with the default server", async () => {
    const text = await session.waitText("Sign in with your browser");
    assert.match(text, /Use your Vantore work account\./);
    assert.match(text, /Desktop Tracker · by Morvik/);
    assert.equal((await session.text(await session.waitElement("button.server-chip"))).trim(), "http://127.0.0.1:8787");
  });

  step("signs in with a password and opens the policy sheet by itself; accepting closes it", async () => {
    await signInWithPassword(session, server.url, DEMO, () => screenshot(window, artefactDir, "01-sign-in"));
    const sheet = await session.waitText("Before you start, here is exactly what Morvik Demo Ltd records while your timer runs.");
    assert.match(sheet, /What Vantore records/);
    assert.match(sheet, /3 screenshots of every monitor in each 10-minute slot, at unpredictable moments\. They are not blurred\./);
    assert.match(sheet, /You can start the timer after you accept\./);
    await screenshot(window, artefactDir, "02-policy-sheet");
    await acceptPolicy(session);
    const main = await session.waitText(DEMO.name);
    assert.match(main, /Morvik Demo Ltd/);
  });

  step("starts on the chosen project and task, and the clock runs", async () => {
    // This step and the next check one open row and the running slot's keystrokes.
    await awayFromSlotEnd(40);
    await choose(session, "Website relaunch", "Design review");
    await pressStartStop(session, "Start timer", "Stop timer");
    await session.waitText("Current session");
    const first = await clockSeconds(session);
    await waitFor("the clock to advance", async () => (await clockSeconds(session)) >= first + 2);
    const rows = await query(instance, "SELECT project_id, task_id, is_open FROM local_intervals");
    assert.deepEqual(rows, [{ project_id: "prj-website", task_id: "tsk-web-design", is_open: 1 }]);
  });

  step("counts typed keys in the activity panel and keeps the note typed into its field", async () => {
    await activate(window);
    await session.click(await session.waitElement("#note"));
    await typeText(NOTE);
    await key("Return");
    const keys = await waitFor("keystrokes in the activity panel", async () => {
      const count = Number(await session.text(await session.waitElement('section[aria-label="Activity"] span[title="Keystrokes"]')));
      return count >= NOTE.length ? count : false;
    }, { ms: 20000 });
    assert.ok(keys >= NOTE.length);
    await waitFor("the note to be saved", async () => (await session.bridge("get_state")).result.note === NOTE);
  });

  step("takes a break and resumes; a policy change while tracking shows its banner", async () => {
    await session.clickButton("Take a break");
    await session.waitText("Nothing is recorded until you resume.");
    await session.waitText("On break");
    await pressStartStop(session, "Resume", "Stop timer");
    // The heartbeat (once a minute) brings the news of the change.
    await server.setPolicy({ captureWindowTitles: false });
    const text = await session.waitText("Your organisation changed what Vantore records", 90000);
    assert.match(text, /This session continues under the previous rules\. Review and accept the change before your next session\./);
    await session.button("Review the change");
    await screenshot(window, artefactDir, "03-tracking-with-banner");
  });

  step("shows the last screenshot", async () => {
    // Three moments at random in each ten-minute slot: the first usually comes within a few
    // minutes, but a timer started in the last 40 s of a slot waits for the next slot's.
    const image = await session.waitElement('img[alt="Last screenshot"]', 660000);
    const src = await session.attribute(image, "src");
    assert.match(src, /^data:image\//);
  });

  step("stops; the sheet then opens by itself for the changed policy", async () => {
    // Input just before the stop: a slot whose last minute had none is held back for the idle
    // decision until the idle time-out has passed.
    await nudgePointer();
    await pressStartStop(session, "Stop timer", "Review what Vantore records");
    await session.waitText("Your organisation changed what Vantore records. Please review the changes and accept them before your next session.");
    await acceptPolicy(session);
    await waitStartStop(session, "Start timer");
    const open = await query(instance, "SELECT count(*) AS n FROM local_intervals WHERE is_open = 1");
    assert.equal(open[0].n, 0);
  });

  step("uploads through the sync pill: the server holds the slots with activity, apps, screenshots and the note", async () => {
    await syncThroughPill(session);
    const intervals = await server.intervals();
    assert.ok(intervals.length >= 2, `slot rows before and after the break: ${intervals.length}`);
    const all = JSON.stringify(intervals);
    for (const row of intervals) {
      assert.equal(row.projectId, "prj-website", all.slice(0, 500));
      assert.equal(row.taskId, "tsk-web-design");
    }
    const keystrokes = intervals.reduce((sum, row) => sum + (row.keystrokesCount ?? 0), 0);
    assert.ok(keystrokes >= NOTE.length, `keystrokes uploaded: ${keystrokes}`);
    assert.ok(intervals.some((row) => Array.isArray(row.apps) && row.apps.length > 0), "apps were uploaded");
    const shots = intervals.flatMap((row) => row.screenshots ?? []);
    assert.ok(shots.length > 0, "screenshots were listed with the slots");
    assert.ok((await server.control("GET", "screenshots")).length >= shots.length, "their images reached storage");
    const notes = await server.control("GET", "notes");
    assert.ok(JSON.stringify(notes).includes(NOTE), JSON.stringify(notes).slice(0, 300));
  });

  step("the tray toggle starts and stops the timer the page shows; quitting from the tray closes the open row", async () => {
    const tray = await TrayMenu.of(pid);
    let menu = await tray.waitStatus("Not tracking");
    await tray.click(menu.toggle.id);
    await waitStartStop(session, "Stop timer");
    menu = await tray.waitStatus(/^Tracking /);
    await tray.click(menu.toggle.id);
    await waitStartStop(session, "Start timer");
    menu = await tray.waitStatus("Not tracking");
    await tray.click(menu.toggle.id);
    await waitStartStop(session, "Stop timer");
    await sleep(2000);
    const quitAt = Date.now();
    await tray.click(menu.quit.id);
    await waitFor("the program to end", async () => !(await processAlive(pid)));
    const rows = await query(instance, "SELECT is_open, ended_at FROM local_intervals ORDER BY ended_at");
    assert.deepEqual(rows.filter((r) => r.is_open !== 0), []);
    assert.ok(Math.abs(rows.at(-1).ended_at - quitAt) <= 3000, `ended ${rows.at(-1).ended_at}, quit ${quitAt}`);
  });
});
