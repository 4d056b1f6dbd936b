// The program's window as the X server and window manager see it, and input injected with xdotool.
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { childrenOf, run, waitFor, sleep } from "./process.mjs";

export const WINDOW_TITLE = "Vantore Desktop Tracker";

function xdotool(args, allowFail = false) {
  return run("xdotool", args, { allowFail, timeout: 10000 });
}

/**
 * Ids of the program's windows titled `title`, the program being process `pid` and the window
 * processes it started; only mapped (visible) ones when `visible`.
 */
export async function windowsOf(pid, { title = WINDOW_TITLE, visible = true } = {}) {
  const found = [];
  for (const owner of [pid, ...(await childrenOf(pid, "vantore-window"))]) {
    const args = ["search"];
    if (visible) args.push("--onlyvisible");
    args.push("--all", "--pid", String(owner), "--name", `^${title}$`);
    const out = await xdotool(args, true);
    found.push(...out.split("\n").filter(Boolean));
  }
  return found;
}

export function waitWindow(pid, ms = 20000) {
  return waitFor(`a visible window of process ${pid}`, async () => (await windowsOf(pid))[0], { ms });
}

export async function geometry(window) {
  const out = await xdotool(["getwindowgeometry", "--shell", window]);
  const value = (key) => Number(out.match(new RegExp(`^${key}=(\\d+)`, "m"))[1]);
  return { width: value("WIDTH"), height: value("HEIGHT"), x: value("X"), y: value("Y") };
}

export async function windowName(window) {
  return (await xdotool(["getwindowname", window])).trim();
}

/** Asks the window manager to close the window (as its close button does): WM_DELETE_WINDOW. */
export async function closeWindow(window) {
  await xdotool(["windowactivate", "--sync", window], true);
  await xdotool(["key", "--clearmodifiers", "alt+F4"]);
}

export async function activate(window) {
  await xdotool(["windowactivate", "--sync", window], true);
  await sleep(100);
}

/** Types text into whatever has the keyboard focus, as a person would. */
export async function typeText(text, delayMs = 40) {
  await xdotool(["type", "--delay", String(delayMs), text]);
}

export async function key(...keys) {
  await xdotool(["key", ...keys]);
}

/** Moves the pointer a little (relative motion produces raw input events; absolute warps do not). */
export async function nudgePointer() {
  await xdotool(["mousemove_relative", "--", "5", "5"]);
  await xdotool(["mousemove_relative", "--", "-5", "-5"]);
}

/**
 * Saves a PNG of the window as the X server shows it, under `dir` as `name`.png.
 * (WebDriver's screenshot command fails after 15 s with this program's software-drawn view and
 * holds up the session meanwhile, so the window's pixels are read from the X server instead.)
 */
export async function screenshot(window, dir, name) {
  await mkdir(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  await run("import", ["-window", String(window), file]);
  return file;
}
