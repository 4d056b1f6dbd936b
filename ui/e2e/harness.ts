// Shared set-up for the page tests: the built page served from a local HTTP server with the
// shell's content security policy, and Debian's Chromium driven by playwright-core.

import { createServer, type Server } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { CONTENT_SECURITY_POLICY } from "../vite.config";

const HERE = fileURLToPath(new URL(".", import.meta.url));
export const DIST = resolve(HERE, "../dist");
export const ARTIFACTS = resolve(HERE, "../../artifacts/ui");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

export interface Served {
  url: string;
  close(): Promise<void>;
}

export async function serveDist(): Promise<Served> {
  await stat(join(DIST, "index.html")).catch(() => {
    throw new Error(`no built page in ${DIST}; run npm run build first`);
  });
  const server: Server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname));
    const file = join(DIST, path === "/" ? "index.html" : path);
    if (!file.startsWith(DIST)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        "content-type": TYPES[extname(file)] ?? "application/octet-stream",
        "content-security-policy": CONTENT_SECURITY_POLICY,
        "cache-control": "no-store",
      });
      res.end(body);
    } catch {
      res.writeHead(404).end("not found");
    }
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((ok) => server.close(() => ok())),
  };
}

export async function launch(): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

export interface PageOptions {
  scenario?: string;
  dark?: boolean;
  width?: number;
  height?: number;
  /** Local storage entries to set before the page starts. */
  storage?: Record<string, string>;
  /** Script run before the page's own, e.g. a fake native bridge. */
  initScript?: string;
}

export interface OpenedPage {
  context: BrowserContext;
  page: Page;
  /** Console errors and security-policy violations seen so far. */
  problems: string[];
}

export async function openPage(browser: Browser, base: string, opts: PageOptions = {}): Promise<OpenedPage> {
  const context = await browser.newContext({
    viewport: { width: opts.width ?? 420, height: opts.height ?? 760 },
    locale: "en-US",
    timezoneId: "UTC",
    colorScheme: opts.dark ? "dark" : "light",
    reducedMotion: "reduce",
  });
  const problems: string[] = [];
  const page = await context.newPage();
  // Long enough for a machine busy with other builds; passing steps never wait for it.
  page.setDefaultTimeout(15_000);
  page.on("console", (msg) => {
    if (msg.type() === "error" || /Content Security Policy/i.test(msg.text())) problems.push(msg.text());
  });
  page.on("pageerror", (err) => problems.push(String(err)));
  if (opts.storage) {
    const entries = JSON.stringify(opts.storage);
    await page.addInitScript(`for (const [k, v] of Object.entries(${entries})) localStorage.setItem(k, v);`);
  }
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`Content Security Policy violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  if (opts.initScript) await page.addInitScript(opts.initScript);
  const query = new URLSearchParams({ ticks: "off" });
  if (opts.scenario) query.set("demo", opts.scenario);
  await page.goto(`${base}/?${query}`);
  await page.waitForSelector(".signin, .main");
  return { context, page, problems };
}

/** Commands the page sent to the demo engine, oldest first. */
export async function calls(page: Page): Promise<{ cmd: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => window.__vantoreDemo!.calls.map((c) => ({ cmd: c.cmd, args: c.args })));
}

export async function commandNames(page: Page): Promise<string[]> {
  return (await calls(page)).map((c) => c.cmd);
}

export async function clearCalls(page: Page): Promise<void> {
  await page.evaluate(() => {
    window.__vantoreDemo!.calls.length = 0;
  });
}

/** Changes the demo engine's state and emits it as a tick. */
export async function setState(page: Page, patch: unknown): Promise<void> {
  await page.evaluate((p) => window.__vantoreDemo!.set(p as never), patch);
}

export async function failNext(page: Page, cmd: string, error: unknown): Promise<void> {
  await page.evaluate(([c, e]) => window.__vantoreDemo!.failNext(c as string, e), [cmd, error] as const);
}

/** The titles of the banners in the order they stand. */
export async function bannerTitles(page: Page): Promise<string[]> {
  return page.locator(".banner .banner-title").allTextContents();
}

/**
 * Registers the browser and the server for one test file and returns a function that opens
 * a fresh page; every page is closed after its test, which also fails on console problems.
 */
export function pageSuite(): (opts?: PageOptions) => Promise<OpenedPage> {
  let served: Served | undefined;
  let browser: Browser | undefined;
  const opened: OpenedPage[] = [];
  beforeAll(async () => {
    served = await serveDist();
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await served?.close();
  });
  afterEach(async () => {
    const pages = opened.splice(0);
    for (const o of pages) await o.context.close();
    for (const o of pages) expect(o.problems).toEqual([]);
  });
  return async (opts = {}) => {
    const o = await openPage(browser!, served!.url, opts);
    opened.push(o);
    return o;
  };
}

/** Text with the narrow spaces some locales put before AM/PM turned into plain spaces. */
export function plain(text: string | null): string {
  return (text ?? "").replace(/[\u202f\u00a0]/g, " ").replace(/\s+/g, " ").trim();
}
