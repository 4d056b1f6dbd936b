// One program driven through WebDriver against a dev server of its own, for one describe
// block: started before its steps, stopped after them, with evidence kept for a failed step.
import { after, before, it } from "node:test";
import { DevServer } from "./devserver.mjs";
import { devServerPath, keepEvidence, launchDriven, newInstance } from "./program.mjs";
import { childrenOf, stopAll, story } from "./process.mjs";
import { waitWindow } from "./x11.mjs";

/**
 * Registers the start and the stop; `prepare(server)` sets the dev server up before the
 * program starts, `started({instance, server, session, pid, window})` hands the parts over.
 * Returns the story's step function.
 */
export function drivenProgram(name, { prepare, started }) {
  let parts = {};
  before(async () => {
    const instance = await newInstance(name);
    const server = await DevServer.start(devServerPath, instance.root);
    parts = { instance, server };
    started(parts);
    if (prepare) await prepare(server);
    const session = await launchDriven(instance);
    const [pid] = await childrenOf(session.driver.pid, "vantore");
    parts = { instance, server, session, pid, window: await waitWindow(pid) };
    started(parts);
  });
  after(async () => {
    await parts.session?.close();
    await stopAll();
  });
  return story(it, (step) => keepEvidence(`${name}-${step}`, parts.window, parts.session, parts.server));
}
