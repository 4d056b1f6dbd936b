// The source-package lines the Windows build derives from the machine's own apt sources.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const script = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../scripts/lib/deb-src-sources.sh");

function derive(files) {
  const dir = mkdtempSync(path.join(tmpdir(), "deb-src-"));
  try {
    const etc = path.join(dir, "etc");
    mkdirSync(path.join(etc, "sources.list.d"), { recursive: true });
    for (const [name, text] of Object.entries(files)) writeFileSync(path.join(etc, name), text);
    execFileSync(script, [path.join(dir, "out"), etc], { stdio: ["ignore", "pipe", "pipe"] });
    return {
      list: readFileSync(path.join(dir, "out", "sources.list"), "utf8"),
      stanzas: readFileSync(path.join(dir, "out", "sources.list.d", "system.sources"), "utf8"),
    };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test("one-line and deb822 sources become source lines with their options kept", () => {
  const { list, stanzas } = derive({
    "sources.list": [
      "# the organisation's mirror",
      "deb [signed-by=/usr/share/keyrings/org.gpg arch=amd64] http://mirror.example.org/debian bookworm main contrib",
      "deb-src http://mirror.example.org/debian bookworm main",
      "  deb http://proxy.example.org:3142/security bookworm-security main",
      "",
    ].join("\n"),
    "sources.list.d/extra.list": "deb http://mirror.example.org/extra bookworm main\n",
    "sources.list.d/old.list.disabled": "deb http://ignored.example.org/debian bookworm main\n",
    "sources.list.d/debian.sources": [
      "Types: deb",
      "# a comment inside the stanza",
      "URIs: http://mirror.example.org/debian",
      "Suites: bookworm bookworm-updates",
      "Components: main",
      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg",
      "",
      "Types: deb-src",
      "URIs: http://only-sources.example.org/debian",
      "Suites: bookworm",
      "Components: main",
      "",
      "Types: deb deb-src",
      "URIs: http://both.example.org/debian",
      "Suites: bookworm",
      "Components: main",
      "Enabled: no",
      "",
      "types: deb",
      "URIs: http://lower.example.org/debian",
      "Suites: bookworm",
      "Components: main",
    ].join("\n"),
  });
  assert.deepEqual(list.trim().split("\n").sort(), [
    "deb-src [signed-by=/usr/share/keyrings/org.gpg arch=amd64] http://mirror.example.org/debian bookworm main contrib",
    "deb-src http://mirror.example.org/extra bookworm main",
    "deb-src http://proxy.example.org:3142/security bookworm-security main",
  ]);
  assert.equal(stanzas, [
    "Types: deb-src",
    "# a comment inside the stanza",
    "URIs: http://mirror.example.org/debian",
    "Suites: bookworm bookworm-updates",
    "Components: main",
    "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg",
    "",
    "Types: deb-src",
    "URIs: http://lower.example.org/debian",
    "Suites: bookworm",
    "Components: main",
    "",
    "",
  ].join("\n"));
});

test("a machine without package sources is an error", () => {
  assert.throws(() => derive({ "sources.list": "# nothing here\n" }), /no package sources/);
});
