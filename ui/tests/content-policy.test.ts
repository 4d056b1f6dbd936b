import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { CONTENT_SECURITY_POLICY } from "../vite.config";

// The policy the shell sends as a header, read from its source so the two cannot drift apart.
function shellPolicy(): string {
  const header = readFileSync(fileURLToPath(new URL("../../src/shell/page_files.h", import.meta.url)), "utf8");
  const declaration = header.match(/kContentSecurityPolicy\s*=\s*((?:\s*"[^"]*")+);/);
  if (!declaration) throw new Error("kContentSecurityPolicy not found in page_files.h");
  return [...declaration[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]).join("");
}

describe("content security policy", () => {
  it("is the same in the page's meta tag and in the shell's header", () => {
    expect(shellPolicy()).toBe(CONTENT_SECURITY_POLICY);
  });

  it("lets the page open no connections of its own", () => {
    const directives = CONTENT_SECURITY_POLICY.split(";").map((d) => d.trim());
    expect(directives).toEqual([
      "default-src 'self'",
      "img-src 'self' data: blob:",
      "style-src 'self' 'unsafe-inline'",
      "connect-src 'none'",
    ]);
  });
});
