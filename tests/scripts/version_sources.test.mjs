// The version is written once, in CMake's project(); what else carries it must agree.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const read = (file) => readFileSync(path.join(root, file), "utf8");

test("the page's package carries the project's version", () => {
  const project = read("CMakeLists.txt").match(/project\(vantore VERSION (\d+\.\d+\.\d+)/);
  assert.ok(project, "CMakeLists.txt names the version in project()");
  assert.equal(JSON.parse(read("ui/package.json")).version, project[1]);
  assert.equal(JSON.parse(read("ui/package-lock.json")).version, project[1]);
});

test("the newest entry of the change log and of the AppStream releases is the project's version", () => {
  const project = read("CMakeLists.txt").match(/project\(vantore VERSION (\d+\.\d+\.\d+)/)[1];
  const changelog = read("packaging/linux/changelog").match(/^vantore \(([^)]+)\)/);
  assert.ok(changelog, "the change log begins with an entry");
  assert.equal(changelog[1], project);
  const release = read("packaging/linux/com.morvik.vantore.metainfo.xml.in").match(/<release version="([^"]+)"/);
  assert.ok(release, "the metainfo lists a release");
  assert.equal(release[1], project);
});
