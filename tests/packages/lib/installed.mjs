// An installed Vantore as the package tests meet it: the packages made by scripts/package.sh,
// a sign-in through the installed vantore-headless (so that the desktop program starts signed
// in), a newer version offered by the dev server, and the program file a process runs.
import { spawn } from "node:child_process";
import { readFile, readlink } from "node:fs/promises";
import path from "node:path";
import { DEMO } from "../../desktop/lib/devserver.mjs";
import { run } from "../../desktop/lib/process.mjs";

export const buildDir = process.env.VANTORE_BUILD_DIR ?? "build/release";
export const packagesDir = process.env.VANTORE_PACKAGES ?? "build/packages";
export const signingKeyFile = process.env.VANTORE_SIGNING_KEY_FILE;
export const devServerPath = path.join(buildDir, "tools/devserver/vantore-devserver");
const packTool = path.join(buildDir, "tools/package/vantore-package");

/** Why these tests cannot run: they need the packages and the key of tests/packages/run.sh. */
export function packagesSkipReason(skip) {
  if (skip) return skip;
  return signingKeyFile ? false : "the packages and their signing key come from tests/packages/run.sh";
}

/** The data folder the program uses for an instance of tests/desktop/lib/program.mjs. */
export const dataFolder = (instance) => path.join(instance.dataHome, "com.morvik.vantore");

/**
 * Signs in to `server` with the demo account through `headless` (the installed vantore-headless)
 * on the instance's data folder and keyring, then ends it.
 */
export async function signIn(headless, instance, server) {
  const child = spawn(headless, ["--data-dir", dataFolder(instance)], {
    env: instance.env,
    stdio: ["pipe", "pipe", "pipe"],
  });
  let output = "";
  child.stderr.on("data", (chunk) => (output += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const answer = new Promise((resolve, reject) => {
    let buffered = "";
    child.stdout.on("data", (chunk) => {
      buffered += chunk;
      for (const line of buffered.split("\n").slice(0, -1)) {
        const reply = JSON.parse(line);
        if (reply.id === 1) resolve(reply);
      }
      buffered = buffered.slice(buffered.lastIndexOf("\n") + 1);
    });
    exited.then((code) => reject(new Error(`vantore-headless ended (${code}) before answering:\n${output}`)));
  });
  const login = { apiBase: server.url, email: DEMO.email, password: DEMO.password };
  child.stdin.write(`${JSON.stringify({ id: 1, cmd: "login", args: login })}\n`);
  const reply = await answer;
  child.stdin.end();
  const code = await exited;
  if (!reply.ok) throw new Error(`sign-in failed: ${JSON.stringify(reply.error)}`);
  if (code !== 0) throw new Error(`vantore-headless ended with ${code}:\n${output}`);
}

/** Packs `folder` as version `version`, signed with the packages' key, and offers it on `server`. */
export async function offerVersion(server, folder, version, scratch) {
  const body = path.join(scratch, `update-${version}.json`);
  await run(packTool, ["pack", "--folder", folder, "--secret-key-file", signingKeyFile, "--version", version,
    "--out", path.join(scratch, `vantore-${version}.tar.gz`), "--control-json", body], { timeout: 60000 });
  await server.control("PUT", "update", JSON.parse(await readFile(body, "utf8")));
}

/** The program file process `pid` runs now (it changes when the process replaces itself). */
export function programOf(pid) {
  return readlink(`/proc/${pid}/exe`);
}
