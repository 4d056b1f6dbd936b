// The per-user package in a private HOME: install.sh puts the version folder, the "current"
// link, the menu entry and the icons in place without root; the installed program takes 1.4.0
// from the dev server, switches to versions/1.4.0 and restarts into it; --uninstall removes
// the installation and keeps the data folder.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { access, mkdir, readFile, readdir, readlink } from "node:fs/promises";
import path from "node:path";
import { DevServer } from "../desktop/lib/devserver.mjs";
import { newInstance, skipReason } from "../desktop/lib/program.mjs";
import { run, start, stopAll, story, waitFor } from "../desktop/lib/process.mjs";
import { TrayMenu } from "../desktop/lib/tray.mjs";
import { devServerPath, dataFolder, offerVersion, packagesDir, packagesSkipReason, programOf, signIn } from
  "./lib/installed.mjs";

const skip = packagesSkipReason(skipReason());
const APP = "com.morvik.vantore";
const exists = (file) => access(file).then(() => true, () => false);

describe("the per-user package", { skip }, () => {
  let instance;
  let env;
  let root;
  let server;
  const step = story(it);

  before(async () => {
    instance = await newInstance("per-user");
    const home = path.join(instance.root, "home");
    await mkdir(home);
    env = { ...instance.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"), SPDLOG_LEVEL: "info" };
    instance.env = env;
    root = path.join(home, ".local/lib/vantore");
    server = await DevServer.start(devServerPath, instance.root);
  });
  after(async () => {
    await stopAll();
  });

  step("install.sh puts version 1.3.0, the current link, the menu entry and the icons in place", async () => {
    const [archive] = (await readdir(packagesDir)).filter((f) => /^vantore-1\.3\.0-linux-x86_64\.tar\.gz$/.test(f));
    assert.ok(archive, `no per-user package in ${packagesDir}`);
    const unpacked = path.join(instance.root, "unpacked");
    await mkdir(unpacked);
    await run("tar", ["-xzf", path.join(packagesDir, archive), "-C", unpacked]);
    await run(path.join(unpacked, "install.sh"), [], { env });

    assert.equal(await readlink(path.join(root, "current")), "versions/1.3.0");
    assert.ok(await exists(path.join(root, "versions/1.3.0/vantore")));
    assert.ok(await exists(path.join(root, "versions/1.3.0/ui/index.html")));
    const entryFile = path.join(instance.dataHome, "applications", `${APP}.desktop`);
    const entry = await readFile(entryFile, "utf8");
    assert.match(entry, new RegExp(`^Exec="${root}/current/vantore"$`, "m"));
    await run("desktop-file-validate", [entryFile]);
    for (const icon of ["256x256/apps/com.morvik.vantore.png", "scalable/apps/com.morvik.vantore.svg"])
      assert.ok(await exists(path.join(instance.dataHome, "icons/hicolor", icon)), icon);
  });

  step("the installed program takes 1.4.0 from the server, switches to it and restarts into it", async () => {
    await signIn(path.join(root, "current/vantore-headless"), instance, server);
    await offerVersion(server, path.join(root, "versions/1.3.0"), "1.4.0", instance.root);

    const program = start("vantore", path.join(root, "current/vantore"), ["--autostart"], env);
    try {
      const restarted = path.join(root, "versions/1.4.0/vantore");
      await waitFor("the restart into 1.4.0", async () => (await programOf(program.pid)) === restarted, { ms: 60000 })
        .catch((err) => {
          throw new Error(`${err.message}\n--- program output ---\n${program.tail()}`);
        });
      assert.equal(await readlink(path.join(root, "current")), "versions/1.4.0");
      assert.match(program.output, /restarting into Vantore 1\.4\.0/);

      // The restarted program is up again, with its tray and the page of its own version.
      const tray = await TrayMenu.of(program.pid);
      assert.equal(await tray.itemText("IconThemePath"), path.join(root, "versions/1.4.0/ui"));
      const { quit } = await tray.menu();
      await tray.click(quit.id);
      assert.deepEqual(await program.exited, { code: 0, signal: null }, program.tail());
    } finally {
      await program.stop();
    }
  });

  step("install.sh --uninstall removes the installation and keeps the data folder", async () => {
    await run(path.join(root, "current/install.sh"), ["--uninstall"], { env });
    assert.equal(await exists(root), false);
    assert.equal(await exists(path.join(instance.dataHome, "applications", `${APP}.desktop`)), false);
    assert.equal(await exists(path.join(instance.dataHome, "icons/hicolor/256x256/apps/com.morvik.vantore.png")), false);
    assert.equal(await exists(path.join(env.XDG_CONFIG_HOME, "autostart", `${APP}.desktop`)), false);
    assert.ok(await exists(path.join(dataFolder(instance), "vantore-queue.sqlite3")), "the data folder is kept");
    await server.down();
  });
});
