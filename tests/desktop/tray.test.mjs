// The tray menu as a panel sees it over D-Bus: texts for signed out, on break and tracking,
// the toggle starting and stopping the timer, and quitting (menu item or SIGTERM) while tracking
// closing the open interval row at the quit time.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { DEMO, DevServer } from "./lib/devserver.mjs";
import { devServerPath, launch, launchDriven, newInstance, query, skipReason } from "./lib/program.mjs";
import { childrenOf, processAlive, run, sleep, stopAll, waitFor } from "./lib/process.mjs";
import { TrayMenu } from "./lib/tray.mjs";
import { nudgePointer, waitWindow } from "./lib/x11.mjs";

const skip = skipReason();
const TRACKING = /^Tracking \d+:\d{2}:\d{2}$/;

/** Asserts that no interval row is open and the last one ended within 3 s of `at` (Unix ms). */
async function assertClosedAt(instance, at) {
  const rows = await query(instance, "SELECT is_open, ended_at FROM local_intervals ORDER BY ended_at");
  assert.ok(rows.length > 0, "interval rows were recorded");
  assert.deepEqual(rows.filter((r) => r.is_open !== 0), [], "no row is left open");
  const ended = rows.at(-1).ended_at;
  assert.ok(Math.abs(ended - at) <= 3000, `last row ended at ${ended}, the program quit at ${at}`);
}

describe("tray", { skip }, () => {
  let server;
  let instance;

  before(async () => {
    instance = await newInstance("tray");
    server = await DevServer.start(devServerPath, instance.root);
  });
  after(async () => {
    await stopAll();
  });

  it("shows signed out, tracking and on break, and its toggle stops, resumes and starts", async () => {
    const session = await launchDriven(instance);
    try {
      const [pid] = await childrenOf(session.driver.pid, "vantore");
      const tray = await TrayMenu.of(pid);

      let menu = await tray.waitStatus("Signed out");
      assert.equal(menu.toggle.enabled, false);
      assert.equal(menu.toggle.label, "Start timer");
      assert.equal(await tray.tooltip(), "Vantore — Signed out");
      assert.deepEqual([menu.open.label, menu.quit.label], ["Open Vantore", "Quit Vantore"]);

      const login = await session.bridge("login", { apiBase: server.url, email: DEMO.email, password: DEMO.password });
      assert.equal(login.ok, true, JSON.stringify(login.error));
      const ack = await session.bridge("acknowledge_policy", { policyVersion: login.result.policy.version });
      assert.equal(ack.ok, true, JSON.stringify(ack.error));
      menu = await tray.waitStatus("Not tracking");
      assert.equal(menu.toggle.enabled, true);

      const started = await session.bridge("start_timer", { projectId: "prj-website", taskId: null });
      assert.equal(started.ok, true, JSON.stringify(started.error));
      menu = await tray.waitStatus(TRACKING);
      assert.equal(menu.toggle.label, "Stop timer");
      const tooltip = await tray.tooltip();
      assert.match(tooltip, /^Vantore — Tracking \d+:\d{2}:\d{2}$/);

      assert.equal((await session.bridge("take_break")).ok, true);
      menu = await tray.waitStatus("On break");
      assert.equal(menu.toggle.label, "Resume");
      assert.equal(menu.toggle.enabled, true);
      assert.equal(await tray.tooltip(), "Vantore — On break");

      await tray.click(menu.toggle.id);
      menu = await tray.waitStatus(TRACKING);
      assert.equal((await session.bridge("get_state")).result.tracking, true);
      await tray.click(menu.toggle.id);
      menu = await tray.waitStatus("Not tracking");
      assert.equal(menu.toggle.label, "Start timer");
      assert.equal((await session.bridge("get_state")).result.tracking, false);
      // Start again with the last selection.
      await tray.click(menu.toggle.id);
      await tray.waitStatus(TRACKING);
      const state = (await session.bridge("get_state")).result;
      assert.equal(state.tracking, true);
      assert.equal(state.projectId, "prj-website");
      await tray.click(menu.toggle.id);
      await tray.waitStatus("Not tracking");
    } finally {
      await session.close();
    }
  });

  it("keeps tracking and uploading while its window process is killed; a click on the icon starts a new one", async () => {
    // Without the window a bare root would be captured as a blank screen, which stops tracking.
    await run("xsetroot", ["-solid", "#406080"]);
    const program = launch(instance);
    try {
      const tray = await TrayMenu.of(program.pid);
      assert.equal(await tray.itemIsMenu(), false, "a left click is for the window, not the menu");
      await waitWindow(program.pid);
      const [first] = await childrenOf(program.pid, "vantore-window");
      assert.ok(first, "the window runs in a process of its own");
      // The all-day process holds no toolkit and no web view, even while the window shows.
      const maps = await readFile(`/proc/${program.pid}/maps`, "utf8");
      for (const library of ["libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk"])
        assert.ok(!maps.includes(library), `the resident process maps ${library}`);
      let menu = await tray.waitStatus("Not tracking");
      await tray.click(menu.toggle.id);
      menu = await tray.waitStatus(TRACKING);

      process.kill(first, "SIGKILL");
      await waitFor("the window process to be gone", async () => !(await processAlive(first)));
      const killedAt = menu.status.label;
      await sleep(2500);
      menu = await tray.waitStatus(TRACKING);
      assert.notEqual(menu.status.label, killedAt, "the tracking clock goes on");
      assert.ok(program.alive, program.tail());
      const open = await query(instance, "SELECT count(*) AS n FROM local_intervals WHERE is_open = 1");
      assert.equal(open[0].n, 1, "tracking keeps its open row");

      // Uploads need no window either: the segment that a stop from the menu closes reaches the
      // server while no window process runs. (Input first: a segment without input in its last
      // minute would wait for the idle question, which only the window asks.)
      await nudgePointer();
      await tray.click(menu.toggle.id);
      await tray.waitStatus("Not tracking");
      const latest = "SELECT interval_id, synced FROM local_intervals ORDER BY started_at DESC LIMIT 1";
      const [closed] = await waitFor("the closed segment to be uploaded", async () => {
        const rows = await query(instance, latest);
        return rows[0]?.synced === 1 && rows;
      }, { ms: 60000, every: 1000 });
      assert.ok(JSON.stringify(await server.intervals()).includes(closed.interval_id), "the server holds the segment");
      assert.deepEqual(await childrenOf(program.pid, "vantore-window"), [], "no window process was started for it");

      await tray.activate("Activate");
      await waitWindow(program.pid);
      const [second] = await childrenOf(program.pid, "vantore-window");
      assert.ok(second && second !== first, "the next show starts a new window process");

      program.signal("SIGTERM");
      assert.deepEqual(await program.exited, { code: 0, signal: null }, program.tail());
      await waitFor("the window process to end with the program", async () => !(await processAlive(second)));
    } finally {
      await program.stop();
    }
  });

  for (const how of ["the menu's Quit Vantore", "SIGTERM"]) {
    it(`${how} while tracking closes the open row at the quit time`, async () => {
      // Signed in from the keyring and the database of the run before. The window stays shown:
      // on an otherwise black screen the start is refused as a blocked capture.
      const program = launch(instance);
      try {
        const tray = await TrayMenu.of(program.pid);
        let menu = await tray.waitStatus("Not tracking");
        await tray.click(menu.toggle.id);
        menu = await tray.waitStatus(TRACKING).catch((err) => {
          throw new Error(`${err.message}\n--- program output ---\n${program.tail()}`);
        });
        const open = await query(instance, "SELECT count(*) AS n FROM local_intervals WHERE is_open = 1");
        assert.equal(open[0].n, 1, "tracking keeps one open row");
        await sleep(2500);
        const quitAt = Date.now();
        if (how === "SIGTERM") program.signal("SIGTERM");
        else await tray.click(menu.quit.id);
        assert.deepEqual(await program.exited, { code: 0, signal: null }, program.tail());
        await assertClosedAt(instance, quitAt);
      } finally {
        await program.stop();
      }
    });
  }
});
