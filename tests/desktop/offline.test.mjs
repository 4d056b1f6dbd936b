// Offline in the real window: with the dev server gone the sync pill says so and tracking goes on;
// when it is back, the queue drains.
import { describe } from "node:test";
import assert from "node:assert/strict";
import { drivenProgram } from "./lib/driven.mjs";
import { DEMO } from "./lib/devserver.mjs";
import { clockSeconds, pillText, pressStartStop, signInAndStart, syncThroughPill } from "./lib/page.mjs";
import { artefactDir, skipReason } from "./lib/program.mjs";
import { sleep, waitFor } from "./lib/process.mjs";
import { nudgePointer, screenshot } from "./lib/x11.mjs";

const skip = skipReason();
// One segment waits; a second joins it when the clock crosses a ten-minute slot boundary meanwhile.
const OFFLINE_PILL = /^Offline — (1 interval|[2-9] intervals) waiting$/;

describe("offline", { skip }, () => {
  let server;
  let instance;
  let session;
  let window;
  const step = drivenProgram("offline", {
    started: (p) => ({ instance, server, session, window } = p),
  });

  step("with the server gone the pill says offline and tracking goes on", async () => {
    await signInAndStart(session, server.url, DEMO);
    // A few seconds of work to upload (a segment of no length is not kept).
    await waitFor("a few seconds on the clock", async () => (await clockSeconds(session)) >= 4);
    await server.down();
    // A break closes the segment: its upload fails and it waits in the queue. (Input first: a
    // segment without input in its last minute would be held back for the idle decision.)
    await nudgePointer();
    await session.clickButton("Take a break");
    await session.waitText("On break");
    await pressStartStop(session, "Resume", "Stop timer");
    // The first failed call makes it offline; the closed segment is counted once its upload failed.
    await waitFor("the pill to say offline with the segment waiting", async () =>
      OFFLINE_PILL.test(await pillText(session)), { ms: 60000, every: 1000 });
    await screenshot(window, artefactDir, "06-offline");
    // For longer than one upload period (30 s): the clock runs on and the pill stays offline,
    // also when an upload run finds the waiting segment still in its back-off.
    const before = await clockSeconds(session);
    while ((await clockSeconds(session)) < before + 35) {
      assert.match(await pillText(session), OFFLINE_PILL);
      await sleep(1000);
    }
  });

  step("with the server back the queue drains", async () => {
    await server.up();
    await syncThroughPill(session);
    const intervals = await server.intervals();
    assert.ok(intervals.length >= 1, JSON.stringify(intervals).slice(0, 300));
    for (const interval of intervals) assert.equal(interval.projectId, "prj-website");
    await pressStartStop(session, "Stop timer", "Start timer");
  });
});
