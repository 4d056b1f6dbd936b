// vantore-devserver as a process on 127.0.0.1, its control surface, and stop/start on the same
// port and state file (for the offline steps).
import path from "node:path";
import { start, waitFor } from "./process.mjs";
import { freePort } from "./webdriver.mjs";

export const DEMO = { email: "ada@example.com", password: "ada-demo-1815", name: "Ada Lovelace" };

export class DevServer {
  static async start(binary, dataDir) {
    const server = new DevServer(binary, await freePort(), path.join(dataDir, "devserver.json"));
    await server.up();
    return server;
  }

  constructor(binary, port, stateFile) {
    this.binary = binary;
    this.port = port;
    this.stateFile = stateFile;
    this.url = `http://127.0.0.1:${port}`;
    this.child = null;
  }

  async up() {
    this.child = start("vantore-devserver", this.binary, ["--port", String(this.port), "--data", this.stateFile]);
    await waitFor("the dev server to listen", () => this.child.output.includes("listening on") || !this.child.alive, {
      ms: 10000,
    });
    if (!this.child.alive) throw new Error(`vantore-devserver did not start:\n${this.child.tail()}`);
  }

  /** Stops the server (its state is saved to the state file at exit). */
  async down() {
    const child = this.child;
    this.child = null;
    if (child) await child.stop();
  }

  async control(method, route, body) {
    const res = await fetch(`${this.url}/__control/${route}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`dev server ${method} ${route}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  /** Changes policy fields (a new version, which needs acknowledgement). */
  async setPolicy(fields) {
    const { policy } = await this.control("GET", "policy");
    return this.control("PUT", "policy", { policy: { ...policy, ...fields } });
  }

  intervals() {
    return this.control("GET", "intervals");
  }
}
