// The program's window on a real X server with a window manager: title and size, the page from
// the app scheme, the native bridge, events, closing hides, start hidden with --autostart only.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { artefactDir, launch, launchDriven, newInstance, skipReason } from "./lib/program.mjs";
import { childrenOf, processAlive, sleep, stopAll, waitFor } from "./lib/process.mjs";
import { TrayMenu } from "./lib/tray.mjs";
import { closeWindow, geometry, screenshot, waitWindow, windowName, windowsOf, WINDOW_TITLE } from "./lib/x11.mjs";

const skip = skipReason();

describe("the window", { skip }, () => {
  let session;
  let programPid;

  before(async () => {
    session = await launchDriven(await newInstance("window"));
    [programPid] = await childrenOf(session.driver.pid, "vantore");
    assert.ok(programPid, "the driver started the program");
  });
  after(async () => {
    await session?.close();
    await stopAll();
  });

  it("maps with its title and size and loads the page from the app scheme", async () => { 
    const window = await waitWindow(programPid);
    assert.equal(await windowName(window), WINDOW_TITLE);
    const { width, height } = await geometry(window);
    assert.deepEqual({ width, height }, { width: 420, height: 760 });
    assert.equal(await session.url(), "app://vantore/index.html");
    assert.equal(await session.title(), WINDOW_TITLE);
    await session.waitText("Sign in");
    await screenshot(window, artefactDir, "window-first-start");
  });

  it("answers get_state through the native bridge, and refuses unknown commands", async () => { 
    const state = await session.bridge("get_state");
    assert.equal(state.ok, true, JSON.stringify(state));
    assert.equal(state.result.signedIn, false);
    assert.equal(typeof state.result.agentVersion, "string");
    const unknown = await session.bridge("no_such_command");
    assert.equal(unknown.ok, false);
    assert.match(JSON.stringify(unknown.error), /no_such_command/);
  });

  it("delivers the engine's tick events to the page's entry point", async () => { 
    await session.execute(`
      window.__seenEvents = [];
      const original = window.__vantoreDispatch;
      window.__vantoreDispatch = (name, payload) => {
        window.__seenEvents.push({name, payload});
        return original(name, payload);
      };`);
    const tick = await waitFor("a tick event", () =>
      session.execute("return (window.__seenEvents || []).find((e) => e.name === 'vantore://tick') || null"));
    assert.equal(tick.payload.signedIn, false, "the tick carries the snapshot");
  });

  it("hides on the window manager's close and keeps running", async () => { 
    const [window] = await windowsOf(programPid);
    await closeWindow(window);
    await waitFor("the window to be unmapped", async () => (await windowsOf(programPid)).length === 0);
    await sleep(1000);
    assert.ok(await processAlive(programPid), "the program still runs");
    // The tray's "Open Vantore" brings it back.
    const tray = await TrayMenu.of(programPid);
    const menu = await tray.menu();
    assert.equal(menu.open.label, "Open Vantore");
    await tray.click(menu.open.id);
    await waitWindow(programPid);
  });
});

describe("start-up flag", { skip }, () => {
  after(stopAll);

  for (const { args, visible } of [
    { args: ["--autostart"], visible: false },
    { args: ["--autostart=1"], visible: true },
    { args: [], visible: true },
  ]) {
    it(`${JSON.stringify(args)} ${visible ? "shows" : "does not show"} the window`, async () => {
      const program = launch(await newInstance("flags"), args);
      try {
        // Ready once its tray is on the bus; the window, if any, is shown before that.
        await TrayMenu.of(program.pid, 20000);
        if (visible) {
          await waitWindow(program.pid);
        } else {
          await sleep(1500);
          assert.deepEqual(await windowsOf(program.pid), []);
          // Nothing of the window exists until it is wanted: no window process runs.
          assert.deepEqual(await childrenOf(program.pid, "vantore-window"), []);
        }
        assert.ok(program.alive, program.tail());
        program.signal("SIGTERM");
        assert.deepEqual(await program.exited, { code: 0, signal: null });
      } finally {
        await program.stop();
      }
    });
  }
});

describe("a second launch on the same data folder", { skip }, () => {
  after(stopAll);

  it("at sign-in just ends; otherwise shows the running program's window and ends", async () => {
    const instance = await newInstance("second");
    const first = launch(instance, ["--autostart"]);
    try {
      await TrayMenu.of(first.pid, 20000);
      assert.deepEqual(await windowsOf(first.pid), []);

      const quiet = launch(instance, ["--autostart"]);
      assert.deepEqual(await quiet.exited, { code: 0, signal: null }, quiet.tail());
      assert.match(quiet.output, /is in use by another Vantore process/);

      const second = launch(instance);
      assert.deepEqual(await second.exited, { code: 0, signal: null }, second.tail());
      await waitWindow(first.pid);
      assert.ok(first.alive, first.tail());
    } finally {
      await first.stop();
    }
  });
});
