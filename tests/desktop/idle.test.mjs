// The idle question in the real window: with a short idle time-out from the organisation's
// policy, no input makes the dialog appear; "Discard idle time" removes the idle stretch from the
// recorded time and the timer runs on.
import { describe } from "node:test";
import assert from "node:assert/strict";
import { drivenProgram } from "./lib/driven.mjs";
import { DEMO } from "./lib/devserver.mjs";
import { signInAndStart, waitStartStop } from "./lib/page.mjs";
import { artefactDir, query, skipReason } from "./lib/program.mjs";
import { waitFor } from "./lib/process.mjs";
import { screenshot } from "./lib/x11.mjs";

const skip = skipReason();
const IDLE_TIMEOUT = 20;

describe("idle question", { skip }, () => {
  let server;
  let instance;
  let session;
  let window;
  let idleSince;
  const step = drivenProgram("idle", {
    prepare: (server) => server.setPolicy({ idleTimeoutSeconds: IDLE_TIMEOUT }),
    started: (p) => ({ instance, server, session, window } = p),
  });

  step("asks after the idle time-out without input", async () => {
    await signInAndStart(session, server.url, DEMO);
    // WebDriver's clicks are not input the X server sees: from here on nobody touches anything.
    const text = await session.waitText("You’ve been idle", (IDLE_TIMEOUT + 30) * 1000);
    assert.match(text, /No keyboard or mouse activity since .+ \(\d+m\)\. Were you working\?/);
    assert.match(text, /The timer keeps running and uploads wait until you choose\. If you don’t answer, the timer stops at .+ and the idle time is not recorded\./);
    await session.button("Keep idle time");
    idleSince = Date.parse((await session.bridge("get_state")).result.idle.idleSince);
    assert.ok(Number.isFinite(idleSince));
    await screenshot(window, artefactDir, "05-idle-dialog");
  });

  step("Discard idle time removes the idle stretch and the timer runs on", async () => {
    const answeredAt = Date.now();
    await session.clickButton("Discard idle time");
    await waitFor("the dialog to close", async () => !(await session.bodyText()).includes("You’ve been idle"));
    await waitStartStop(session, "Stop timer");
    const rows = await query(instance, "SELECT started_at, ended_at, is_open FROM local_intervals ORDER BY started_at");
    const closed = rows.filter((r) => r.is_open === 0);
    const open = rows.filter((r) => r.is_open === 1);
    assert.equal(open.length, 1, JSON.stringify(rows));
    assert.ok(open[0].started_at >= answeredAt - 2000, `the new segment starts at the answer: ${JSON.stringify(rows)}`);
    // Nothing recorded covers the idle stretch: what ran before ends where idleness began.
    for (const row of closed) assert.ok(row.ended_at <= idleSince + 1000, JSON.stringify({ idleSince, rows }));
    assert.ok(closed.some((r) => Math.abs(r.ended_at - idleSince) <= 1000), JSON.stringify({ idleSince, rows }));
    await session.bridge("stop_timer");
  });
});
