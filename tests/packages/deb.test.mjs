// The Debian package as apt installed it (tests/packages/run.sh installs and removes it):
// /usr/bin/vantore --autostart starts quietly in the tray, finds its page in
// /usr/share/vantore/ui, leaves updates to the package manager, opens a window that the menu
// entry's StartupWMClass names, and quits through the tray.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdtemp, readFile } from "node:fs/promises";
import path from "node:path";
import { DevServer } from "../desktop/lib/devserver.mjs";
import { newInstance, skipReason } from "../desktop/lib/program.mjs";
import { processAlive, run, start, stopAll, waitFor } from "../desktop/lib/process.mjs";
import { TrayMenu } from "../desktop/lib/tray.mjs";
import { waitWindow } from "../desktop/lib/x11.mjs";
import { buildDir, devServerPath, offerVersion, packagesSkipReason, programOf, signIn } from "./lib/installed.mjs";

const skip = packagesSkipReason(skipReason());
// Put there by run.sh's apt-get install of our own package.
const SYSTEM_PROGRAM = "/usr/bin/vantore";

describe("the Debian package", { skip }, () => {
  after(async () => {
    await stopAll();
  });

  it("starts from /usr/bin in the tray with its page, refuses to update itself and quits from the tray", async () => {
    const instance = await newInstance("deb");
    const server = await DevServer.start(devServerPath, instance.root);
    await signIn("/usr/lib/vantore/vantore-headless", instance, server);
    // A newer version on offer: the installed program must leave it to apt.
    const scratch = await mkdtemp(path.join(instance.root, "offer-"));
    await offerVersion(server, path.join(buildDir, "per-user"), "1.4.0", scratch);

    const program = start("vantore", SYSTEM_PROGRAM, ["--autostart"], { ...instance.env, SPDLOG_LEVEL: "info" });
    try {
      const tray = await TrayMenu.of(program.pid).catch((err) => {
        throw new Error(`${err.message}\n--- program output ---\n${program.tail()}`);
      });
      assert.ok(await processAlive(program.pid), program.tail());
      assert.equal(await programOf(program.pid), "/usr/lib/vantore/vantore");
      // The tray's icon comes from the page's folder: the program found its page there.
      assert.equal(await tray.itemText("IconThemePath"), "/usr/share/vantore/ui");

      await waitFor("the update to be refused", () => program.output.includes("update failed:"), { ms: 30000 });
      assert.match(program.output,
        /update failed: This installation cannot update itself: it was installed by the system's package manager/);
      assert.equal(await programOf(program.pid), "/usr/lib/vantore/vantore", "nothing replaced the program");

      // Desktops match the window to the menu entry (its icon and name) by its class.
      const { open, quit } = await tray.menu();
      await tray.click(open.id);
      const window = await waitWindow(program.pid);
      const wmClass = (await run("xprop", ["-id", window, "WM_CLASS"])).match(/"([^"]*)", "([^"]*)"/);
      const entry = await readFile("/usr/share/applications/com.morvik.vantore.desktop", "utf8");
      assert.equal(`StartupWMClass=${wmClass?.[2]}`, entry.match(/^StartupWMClass=.*$/m)?.[0]);

      assert.equal(quit.label, "Quit Vantore");
      await tray.click(quit.id);
      assert.deepEqual(await program.exited, { code: 0, signal: null }, program.tail());
    } finally {
      await program.stop();
      await server.down();
    }
  });
});
