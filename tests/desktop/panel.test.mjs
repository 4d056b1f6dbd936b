// The tray icon in a real StatusNotifier host, as a new user's panel shows it: xfce4-panel with
// only its systray plugin along the top of the screen. A left click on the icon opens the
// window, a right click opens the menu, whose "Open Vantore" shows the window and "Quit Vantore"
// ends the program. Screenshots of the panel and its menu go to the artefacts.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { artefactDir, launch, newInstance, skipReason } from "./lib/program.mjs";
import { run, sleep, start, stopAll, waitFor } from "./lib/process.mjs";
import { closeWindow, key, waitWindow, windowsOf } from "./lib/x11.mjs";

const PANEL_SIZE = 32;
const PANEL_CONFIG = `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="${PANEL_SIZE}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
`;

async function hasPanel() {
  return run("sh", ["-c", "command -v xfce4-panel"], { allowFail: true }).then((out) => out.trim() !== "");
}

const skip = skipReason() || (!(await hasPanel()) && "xfce4-panel is not installed (scripts/install-deps.sh)");

function xdotool(...args) {
  return run("xdotool", args, { timeout: 10000 });
}

async function shoot(name, geometry = `${7680}x${PANEL_SIZE * 8}+0+0`) {
  await mkdir(artefactDir, { recursive: true });
  await run("import", ["-window", "root", "-crop", geometry, path.join(artefactDir, `${name}.png`)]);
}

/** Whether the host took our item: the watcher lists it. */
async function registered() {
  const out = await run("gdbus", ["call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "-o",
    "/StatusNotifierWatcher", "-m", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
    "RegisteredStatusNotifierItems"], { allowFail: true });
  return /NotificationItem\/vantore/.test(out);
}

describe("the tray icon in xfce4-panel", { skip }, () => {
  let panel;
  before(async () => {
    const dir = path.join(process.env.XDG_CONFIG_HOME, "xfce4/xfconf/xfce-perchannel-xml");
    await mkdir(dir, { recursive: true });
    await writeFile(path.join(dir, "xfce4-panel.xml"), PANEL_CONFIG);
    panel = start("xfce4-panel", "xfce4-panel", ["--disable-wm-check"]);
    await waitFor("the panel's StatusNotifier watcher", async () => {
      const out = await run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "-o",
        "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"]);
      return out.includes("true");
    }, { ms: 20000 });
  });
  after(stopAll);

  it("shows the icon; left click opens the window, the menu opens and quits", async () => {
    const program = launch(await newInstance("panel"), ["--autostart"]);
    try {
      await waitFor("the panel to take the icon", registered, { ms: 20000 });
      await sleep(1500);  // drawn
      await shoot("panel-icon");
      // The systray plugin is the panel's only item: the icon sits at its left end.
      const x = Math.round(PANEL_SIZE / 2) + 2;
      const y = Math.round(PANEL_SIZE / 2);
      await xdotool("mousemove", String(x), String(y), "click", "1");
      const window = await waitWindow(program.pid);
      await closeWindow(window);
      await waitFor("the window to hide", async () => (await windowsOf(program.pid)).length === 0);

      await xdotool("mousemove", String(x), String(y), "click", "3");
      await sleep(1000);
      await shoot("panel-menu", "600x400+0+0");
      // Signed out, the start item is disabled: the first item the keyboard reaches is "Open Vantore".
      await key("Down");
      await key("Return");
      await waitWindow(program.pid);

      await xdotool("mousemove", String(x), String(y), "click", "3");
      await sleep(1000);
      await key("Down", "Down", "Return");
      assert.deepEqual(await program.exited, { code: 0, signal: null }, program.tail());
    } catch (err) {
      await shoot("failed-panel").catch(() => {});
      throw new Error(`${err.message}\n--- program ---\n${program.tail()}\n--- panel ---\n${panel.tail()}`);
    } finally {
      await program.stop();
    }
  });
});
