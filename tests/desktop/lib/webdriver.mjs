// A small W3C WebDriver client for WebKitWebDriver driving the real program window.
import { createServer } from "node:net";
import { deadline, start, waitFor } from "./process.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** An XPath literal for any text (quotes included). */
export function xpathText(text) {
  if (!text.includes("'")) return `'${text}'`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

export class WebDriverSession {
  /**
   * Starts WebKitWebDriver and a session whose browser is `binary` (the program), with `env`
   * passed on to the program through the driver.
   */
  static async open(binary, env) {
    const port = await freePort();
    const driver = start("WebKitWebDriver", "WebKitWebDriver", [`--port=${port}`], {
      ...env,
      VANTORE_AUTOMATION: "1",
    });
    const session = new WebDriverSession(driver, `http://127.0.0.1:${port}`);
    try {
      await waitFor("WebKitWebDriver to listen", async () => (await fetch(`${session.base}/status`)).ok, { ms: 10000 });
      const created = await session.request("POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: [] } } },
      });
      session.id = created.sessionId;
      return session;
    } catch (err) {
      await driver.stop();
      throw new Error(`${err.message}\n--- driver and program output ---\n${driver.tail()}`);
    }
  }

  constructor(driver, base) {
    this.driver = driver;
    this.base = base;
    this.id = null;
  }

  /** The program's output so far (it shares the driver's stdout and stderr). */
  get output() {
    return this.driver.output;
  }

  async request(method, route, body) {
    const res = await fetch(this.base + route, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      throw new Error(`WebDriver ${method} ${route}: ${JSON.stringify(json.value).slice(0, 500)}`);
    }
    return json.value;
  }

  cmd(method, route, body) {
    return this.request(method, `/session/${this.id}${route}`, body);
  }

  url() {
    return this.cmd("GET", "/url");
  }

  title() {
    return this.cmd("GET", "/title");
  }

  execute(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }

  /** Runs an async script: `done` is the last argument. */
  executeAsync(script, args = []) {
    return this.cmd("POST", "/execute/async", { script, args });
  }

  /** Calls one command through the window's native bridge; returns the raw reply {ok, result|error}. */
  bridge(cmd, args = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.vantore.postMessage({cmd: arguments[0], args: arguments[1]})
         .then((r) => done(r), (e) => done({ok: false, error: String(e)}));`,
      [cmd, args],
    );
  }

  async find(css) {
    const found = await this.cmd("POST", "/elements", { using: "css selector", value: css });
    return found.length ? found[0][ELEMENT] : null;
  }

  async findXPath(xpath) {
    const found = await this.cmd("POST", "/elements", { using: "xpath", value: xpath });
    return found.length ? found[0][ELEMENT] : null;
  }

  /** Waits for an element matching a CSS selector (or `{xpath}`) and returns its id. */
  waitElement(selector, ms = 15000) {
    const what = typeof selector === "string" ? selector : selector.xpath;
    return waitFor(`element ${what}`, () =>
      typeof selector === "string" ? this.find(selector) : this.findXPath(selector.xpath), { ms });
  }

  /** A button (or link-styled button) whose visible text, trimmed, is `text`. */
  button(text, ms) {
    return this.waitElement({ xpath: `//button[normalize-space(.)=${xpathText(text)}]` }, ms);
  }

  async click(element) {
    await this.cmd("POST", `/element/${element}/click`, {});
  }

  async clickButton(text, ms) {
    const element = await this.button(text, ms);
    await waitFor(`button "${text}" to be enabled`, () => this.enabled(element));
    await this.click(element);
  }

  /** The element's rendered text (WebKitWebDriver's own text command answers "" here). */
  text(element) {
    return this.execute("return arguments[0].innerText", [{ [ELEMENT]: element }]);
  }

  /** The element's tag name in lower case. */
  tag(element) {
    return this.execute("return arguments[0].tagName.toLowerCase()", [{ [ELEMENT]: element }]);
  }

  enabled(element) {
    return this.cmd("GET", `/element/${element}/enabled`);
  }

  attribute(element, name) {
    return this.cmd("GET", `/element/${element}/attribute/${name}`);
  }

  async type(element, text) {
    await this.cmd("POST", `/element/${element}/value`, { text });
  }

  /**
   * Replaces a field's text as a person would: select it all, then type over it. (WebDriver's
   * clear fires no input event, so a page that renders the field from its own state puts the old
   * text back on its next render, and the typing is appended to it.)
   */
  async replaceText(element, text) {
    await this.execute("arguments[0].select()", [{ [ELEMENT]: element }]);
    await this.type(element, text);
  }

  /** The current value of a form field. */
  value(element) {
    return this.execute("return arguments[0].value", [{ [ELEMENT]: element }]);
  }

  /** The visible text of the whole page. */
  bodyText() {
    return this.execute("return document.body.innerText");
  }

  /** Waits until the page's text contains `text` (a string or a RegExp); returns the text. */
  waitText(text, ms = 15000) {
    return waitFor(`the page to show ${text}`, async () => {
      const body = await this.bodyText();
      return (typeof text === "string" ? body.includes(text) : text.test(body)) ? body : false;
    }, { ms });
  }

  /**
   * Ends the session (the program closes its window and quits in this mode) and the driver.
   * Failures are ignored: the program may already have ended.
   */
  async close() {
    if (this.id) {
      try {
        await Promise.race([this.cmd("DELETE", ""), deadline(10000)]);
      } catch {
        // Already gone.
      }
      this.id = null;
    }
    await this.driver.stop();
  }
}
