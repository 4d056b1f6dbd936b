// Steps on the real page that several desktop tests share, done as a person would: through the
// page's own buttons and fields (WebDriver clicks; typing that matters goes through xdotool).
import { waitFor } from "./process.mjs";
import { xpathText } from "./webdriver.mjs";

/** Points the sign-in screen at `serverUrl` through its server control. */
export async function setServer(session, serverUrl) {
  await session.click(await session.waitElement("button.server-chip"));
  const field = await session.waitElement("#server-url");
  await session.replaceText(field, serverUrl);
  await waitFor("the server field to hold the typed address", async () => (await session.value(field)) === serverUrl);
}

/** Password sign-in from the sign-in screen's first view; leaves the page on the main screen. */
export async function signInWithPassword(session, serverUrl, { email, password }, beforeSubmit) {
  await session.clickButton("Sign in with a password instead");
  await session.type(await session.waitElement('input[aria-label="E-mail"]'), email);
  await session.type(await session.waitElement('input[aria-label="Password"]'), password);
  await setServer(session, serverUrl);
  if (beforeSubmit) await beforeSubmit();
  await session.clickButton("Sign in");
  await session.waitElement('[data-testid="sync-pill"]', 20000);
}

/** Accepts the policy sheet that is open; waits until it has closed. */
export async function acceptPolicy(session) {
  await session.clickButton("I understand — accept");
  await waitFor("the policy sheet to close", async () =>
    (await session.findXPath(`//button[normalize-space(.)=${xpathText("I understand — accept")}]`)) === null);
}

/** Chooses a project and a task by their names in the selection panel. */
export async function choose(session, projectName, taskName) {
  await pickOption(session, "project", projectName);
  if (taskName) await pickOption(session, "task", taskName);
}

// An option can be there before its list takes clicks (the policy sheet may still be closing
// over it, WebDriver answers "element not interactable"): clicks until one lands.
function pickOption(session, list, name) {
  const xpath = `//select[@id="${list}"]/option[normalize-space(.)=${xpathText(name)}]`;
  return waitFor(`the ${list} "${name}" to take a click`, async () => {
    await session.click(await session.waitElement({ xpath }));
    return true;
  });
}

/** Presses the start/stop button when it reads `label`, then waits until it reads `next`. */
export async function pressStartStop(session, label, next) {
  const button = await session.waitElement(`button.start-stop[aria-label=${JSON.stringify(label)}]`);
  await waitFor(`"${label}" to be enabled`, () => session.enabled(button));
  await session.click(button);
  await waitStartStop(session, next);
}

export function waitStartStop(session, label, ms = 15000) {
  return session.waitElement(`button.start-stop[aria-label=${JSON.stringify(label)}]`, ms);
}

/** The clock of the timer panel, in seconds. */
export async function clockSeconds(session) {
  const text = await session.text(await session.waitElement('[data-testid="clock"]'));
  const [h, m, s] = text.trim().split(":").map(Number);
  return h * 3600 + m * 60 + s;
}

/** The sync pill's text, trimmed. */
export async function pillText(session) {
  return (await session.text(await session.waitElement('[data-testid="sync-pill"]'))).trim();
}

/** Uploads through the sync pill until it reads "All Synced". */
export async function syncThroughPill(session, ms = 60000) {
  await waitFor("the pill to read All Synced", async () => {
    const pill = await session.waitElement('[data-testid="sync-pill"]');
    const text = (await session.text(pill)).trim();
    if (text === "All Synced") return true;
    if ((await session.tag(pill)) === "button" &&
        (await session.enabled(pill))) {
      await session.click(pill);
    }
    return false;
  }, { ms, every: 2000 });
}

/** Signs in with a password, accepts the policy sheet that opens, and starts the timer on a project. */
export async function signInAndStart(session, serverUrl, account, projectName = "Website relaunch") {
  await signInWithPassword(session, serverUrl, account);
  await acceptPolicy(session);
  await choose(session, projectName);
  await pressStartStop(session, "Start timer", "Stop timer");
}
