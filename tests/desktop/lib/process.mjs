// Child processes of a test: started in their own process group, output kept for diagnosis,
// and ended (group first asked, then forced) and waited for at teardown, so none outlives a test.
import { spawn, execFile } from "node:child_process";

const running = new Set();

// Should the test file itself be ended (the runner's time-out, Ctrl-C), its after() hooks do not
// run: its children's groups are then ended here, so that no program or server outlives it.
process.on("exit", () => {
  for (const child of running) {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
});
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(128 + (signal === "SIGINT" ? 2 : 15)));

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Waits for the next ten-minute slot when the running one ends within `seconds`, so that what a
 * test does next falls into one slot (a slot's end closes the open row and starts new counts).
 */
export async function awayFromSlotEnd(seconds) {
  const intoSlot = (Date.now() / 1000) % 600;
  if (intoSlot > 600 - seconds) await sleep((601 - intoSlot) * 1000);
}

/** A time limit for Promise.race: it does not keep the process alive once the race is decided. */
export const deadline = (ms) => new Promise((resolve) => setTimeout(resolve, ms).unref());

/** Polls `probe` until it returns a truthy value; throws with `what` (and the last value) after `ms`. */
export async function waitFor(what, probe, { ms = 15000, every = 200 } = {}) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) {
      const detail = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${ms} ms waiting for ${what} (last: ${detail})`);
    }
    await sleep(every);
  }
}

/** Runs a short command to completion; resolves with its stdout, rejects with stderr on failure. */
export function run(file, args, { env, timeout = 10000, allowFail = false } = {}) {
  return new Promise((resolve, reject) => {
    execFile(file, args, { env: env ?? process.env, timeout, maxBuffer: 16 << 20 }, (err, stdout, stderr) => {
      if (err && !allowFail) reject(new Error(`${file} ${args.join(" ")}: ${stderr || err.message}`));
      else resolve(stdout);
    });
  });
}

/** A started program: its output so far, its exit, and a clean way to end it. */
export class Child {
  constructor(name, file, args, env) {
    this.name = name;
    this.output = "";
    this.proc = spawn(file, args, { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
    this.pid = this.proc.pid;
    const keep = (chunk) => {
      this.output += chunk.toString();
      if (this.output.length > 4 << 20) this.output = this.output.slice(-(2 << 20));
    };
    this.proc.stdout.on("data", keep);
    this.proc.stderr.on("data", keep);
    this.exited = new Promise((resolve) => {
      this.proc.on("exit", (code, signal) => {
        running.delete(this);
        resolve({ code, signal });
      });
    });
    this.exitInfo = null;
    this.exited.then((info) => (this.exitInfo = info));
    running.add(this);
  }

  get alive() {
    return this.exitInfo === null;
  }

  /** Sends a signal to the program itself (not its group). */
  signal(sig) {
    if (this.alive) process.kill(this.pid, sig);
  }

  /** Ends the whole process group: SIGTERM, then SIGKILL after `graceMs`; waits for the exit. */
  async stop(graceMs = 5000) {
    const group = -this.pid;
    try {
      process.kill(group, "SIGTERM");
    } catch {
      // The group is already gone.
    }
    const done = await Promise.race([this.exited, deadline(graceMs).then(() => null)]);
    try {
      process.kill(group, "SIGKILL");
    } catch {
      // Nothing left of the group.
    }
    return done ?? (await this.exited);
  }

  tail(lines = 40) {
    return this.output.split("\n").slice(-lines).join("\n");
  }
}

export function start(name, file, args = [], env = process.env) {
  return new Child(name, file, args, env);
}

/** Ends every child still running (for after() hooks and failures). */
export async function stopAll() {
  await Promise.all([...running].map((child) => child.stop()));
}

/** Direct children of `pid` whose command name is `comm` (from /proc). */
export async function childrenOf(pid, comm) {
  const { readdir, readFile } = await import("node:fs/promises");
  const found = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = await readFile(`/proc/${entry}/stat`, "utf8");
      // pid (comm) state ppid ...: the name may hold spaces, so split after the last ')'.
      const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid && (!comm || name === comm)) found.push(Number(entry));
    } catch {
      // The process ended while we looked.
    }
  }
  return found;
}

/** Whether a process exists and is not a zombie. */
export async function processAlive(pid) {
  const { readFile } = await import("node:fs/promises");
  try {
    const stat = await readFile(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

/**
 * Ordered steps of one story: `step(name, fn)` registers a test that is skipped once an earlier
 * step of the same story failed, since it would only fail again for the same cause. `onFailure`
 * (optional) runs once, at the first failure, to keep evidence such as a screenshot.
 */
export function story(it, onFailure) {
  let broken = null;
  return (name, fn) =>
    it(name, async (t) => {
      if (broken) {
        t.skip(`after the failed step "${broken}"`);
        return;
      }
      try {
        await fn(t);
      } catch (err) {
        broken = name;
        await Promise.resolve(onFailure?.(name)).catch(() => {});
        throw err;
      }
    });
}
