// Launching the real program: directly (for start-up flags and the tray) or under WebDriver
// (to drive its page), each instance with its own data folder, a stand-in browser that records
// the addresses it is asked to open, and its local queue readable with the sqlite3 tool.
import { mkdtemp, mkdir, readdir, readFile, writeFile, chmod } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { run, start, waitFor } from "./process.mjs";
import { WebDriverSession } from "./webdriver.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
export const repoRoot = path.resolve(here, "../../..");
export const buildDir = path.resolve(repoRoot, process.env.VANTORE_BUILD_DIR ?? "build/dev");
export const programPath = path.join(buildDir, "src/shell/vantore");
export const devServerPath = path.join(buildDir, "tools/devserver/vantore-devserver");
export const artefactDir = path.resolve(repoRoot, process.env.VANTORE_ARTEFACTS ?? "build/artefacts/desktop");

/** Why these tests cannot run here, or false when the X session of tests/host/run_with_x.sh is up. */
export function skipReason() {
  if (process.env.VANTORE_X !== "running") return `no X session: ${process.env.VANTORE_X ?? "not started by run_with_x.sh"}`;
  return false;
}

/** A fresh instance folder: the data home (the program's data, its web storage) and a browser log. */
export async function newInstance(name) {
  const root = await mkdtemp(path.join(process.env.XDG_RUNTIME_DIR ?? os.tmpdir(), `${name}-`));
  const dataHome = path.join(root, "data");
  const apps = path.join(dataHome, "applications");
  await mkdir(apps, { recursive: true });
  // The stand-in browser: links the program opens land in a file instead of a real browser.
  const opened = path.join(root, "opened-urls.txt");
  const opener = path.join(root, "open-url.sh");
  await writeFile(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  await chmod(opener, 0o755);
  await writeFile(path.join(apps, "vantore-test-browser.desktop"), [
    "[Desktop Entry]", "Type=Application", "Name=Test browser", `Exec=${opener} %u`, "NoDisplay=true",
    "MimeType=x-scheme-handler/http;x-scheme-handler/https;", "",
  ].join("\n"));
  await writeFile(path.join(apps, "mimeapps.list"), [
    "[Default Applications]", "x-scheme-handler/http=vantore-test-browser.desktop",
    "x-scheme-handler/https=vantore-test-browser.desktop", "",
  ].join("\n"));
  return {
    root,
    dataHome,
    env: {
      ...process.env,
      XDG_DATA_HOME: dataHome,
      NO_AT_BRIDGE: "1",
      VANTORE_WEB_CONSOLE: "1",
      VANTORE_LOG_STYLE: "never",
    },
    async openedUrls() {
      return (await readFile(opened, "utf8").catch(() => "")).split("\n").filter(Boolean);
    },
  };
}

/** Starts the program directly with `args` (no WebDriver). */
export function launch(instance, args = [], extraEnv = {}) {
  return start("vantore", programPath, args, { ...instance.env, ...extraEnv });
}

/** Starts the program under WebDriver and waits until its page answers. */
export async function launchDriven(instance) {
  const session = await WebDriverSession.open(programPath, instance.env);
  await waitFor("the page to load", async () => (await session.execute("return document.readyState")) === "complete");
  return session;
}

/** The local queue's SQLite file of an instance. */
export async function queueFile(instance) {
  const dir = path.join(instance.dataHome, "com.morvik.vantore");
  const files = (await readdir(dir)).filter((f) => /\.(db|sqlite3?)$/.test(f));
  if (files.length !== 1) throw new Error(`expected one database in ${dir}, found ${files.join(", ")}`);
  return path.join(dir, files[0]);
}

/** Runs a query on an instance's local queue with the sqlite3 tool; rows as objects. */
export async function query(instance, sql) {
  const out = await run("sqlite3", ["-json", await queueFile(instance), sql]);
  return out.trim() ? JSON.parse(out) : [];
}

/**
 * After a failed step: a screenshot of the window and the logs of the program (with its driver)
 * and of the dev server, under the artefacts folder, named after the step.
 */
export async function keepEvidence(name, window, session, server) {
  const base = `failed-${name.replace(/[^A-Za-z0-9]+/g, "-").slice(0, 60)}`;
  await mkdir(artefactDir, { recursive: true });
  if (window) {
    await run("import", ["-window", String(window), path.join(artefactDir, `${base}.png`)], { allowFail: true });
  }
  if (session) await writeFile(path.join(artefactDir, `${base}.program.log`), session.output);
  if (server?.child) await writeFile(path.join(artefactDir, `${base}.devserver.log`), server.child.output);
}
