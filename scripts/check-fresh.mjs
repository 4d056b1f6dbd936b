// Finds every external program that the project's scripts, tests and benchmarks start, and
// fails when a new machine would not have it: its Debian package must be in one of the lists
// of scripts/install-deps.sh (or be pulled in by one of them), belong to the base system, or
// be on the short list below of what a new machine is expected to bring.
// Run through scripts/check-fresh.sh.
import { execFileSync } from "node:child_process";
import { readFileSync, realpathSync, statSync, accessSync, constants } from "node:fs";
import path from "node:path";
import { nativePrograms, noteShellFunctions, scriptPrograms, shellPrograms } from "./lib/program-scan.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");

// What the README says a new machine brings: Node.js 20 with npm, git, Python 3. sudo is only
// used by scripts run by a person who is not root, who has it.
const expectedPrograms = new Set(["node", "npm", "npx", "git", "python3", "sudo"]);
const expectedPackages = new Set(["nodejs", "git"]);

const scannerFiles = new Set(["scripts/check-fresh.mjs", "scripts/check-fresh.sh", "scripts/lib/program-scan.mjs",
                              "tests/scripts/program_scan.test.mjs"]);

function gitFiles() {
  return execFileSync("git", ["ls-files", "-z"], { cwd: root, encoding: "utf8" }).split("\0").filter(Boolean);
}

function isShellScript(file, text) {
  return /\.sh$/.test(file) || file === ".ci/run" || /^#!.*\b(sh|bash)\b/.test(text.split("\n", 1)[0]);
}

function programUses() {
  const uses = new Map();  // program → [file, ...]
  const note = (program, file) => {
    if (!uses.has(program)) uses.set(program, new Set());
    uses.get(program).add(file);
  };
  const sources = [];
  for (const file of gitFiles()) {
    if (!/^(scripts|tests|bench|tools|ui|cmake|\.ci)\//.test(file)) continue;
    if (scannerFiles.has(file)) continue;  // their texts name programs as examples
    try { sources.push([file, readFileSync(path.join(root, file), "utf8")]); } catch { /* removed in the work tree */ }
  }
  for (const [file, text] of sources) if (isShellScript(file, text)) noteShellFunctions(text);
  for (const [file, text] of sources) {
    let programs = [];
    if (isShellScript(file, text)) programs = shellPrograms(text);
    else if (/\.(mjs|js|cjs|ts)$/.test(file) && !file.startsWith("ui/src/")) programs = scriptPrograms(text);
    else if (/^(tests|bench)\/.*\.(cpp|h)$/.test(file)) programs = nativePrograms(text);
    for (const program of programs) note(program, file);
  }
  return uses;
}

// ---------------------------------------------------------------------------------------
// Which packages a new machine has, and which provide each program.

function listedPackages() {
  const text = readFileSync(path.join(root, "scripts/install-deps.sh"), "utf8");
  const packages = new Set();
  for (const m of text.matchAll(/^(\w+)_packages=\(([^)]*)\)/gm)) {
    for (const name of m[2].replace(/#.*$/gm, "").split(/\s+/)) if (name) packages.add(name);
  }
  if (packages.size === 0) throw new Error("scripts/install-deps.sh lists no packages");
  return packages;
}

// Installed packages with what they depend on, what they provide, and whether they belong to
// every Debian system (essential or required).
function installedPackages() {
  const out = execFileSync("dpkg-query", ["-W", "-f",
    "${Package}\t${Status}\t${Essential}\t${Priority}\t${Pre-Depends}, ${Depends}\t${Provides}\n"], { encoding: "utf8" });
  const packages = new Map();
  const providers = new Map();
  for (const line of out.split("\n")) {
    const [name, status, essential, priority, depends, provides] = line.split("\t");
    if (!name || !status.endsWith(" installed")) continue;
    const alternatives = depends.split(",").map((d) => d.split("|").map((a) => a.trim().split(/[\s:(]/)[0]).filter(Boolean)).filter((a) => a.length);
    packages.set(name, { alternatives, base: essential === "yes" || priority === "required" });
    for (const p of (provides ?? "").split(",")) {
      const virtual = p.trim().split(/[\s(]/)[0];
      if (!virtual) continue;
      if (!providers.has(virtual)) providers.set(virtual, []);
      providers.get(virtual).push(name);
    }
  }
  return { packages, providers };
}

// Every installed package that the given ones pull in (through any installed alternative).
function closure(start, { packages, providers }) {
  const seen = new Set();
  const queue = [...start];
  while (queue.length) {
    const name = queue.pop();
    const candidates = packages.has(name) ? [name] : providers.get(name) ?? [];
    for (const candidate of candidates) {
      if (seen.has(candidate)) continue;
      seen.add(candidate);
      for (const alternatives of packages.get(candidate).alternatives) {
        const installed = alternatives.filter((a) => packages.has(a) || providers.has(a));
        queue.push(...installed);
      }
    }
  }
  return seen;
}

function resolveProgram(name) {
  if (name.startsWith("/")) return exists(name) ? name : null;
  const dirs = [...(process.env.PATH ?? "").split(":"), "/usr/local/sbin", "/usr/sbin", "/sbin"];
  for (const dir of dirs) {
    const candidate = path.join(dir, name);
    if (exists(candidate)) return candidate;
  }
  return null;
}

function exists(file) {
  try {
    accessSync(file, constants.X_OK);
    return statSync(file).isFile();
  } catch {
    return false;
  }
}

// The packages that ship the given files, in one query: for each file its target, the path
// as found, and the other half of a merged /usr are tried.
function owningPackages(files) {
  const candidates = new Map();  // file → paths to try, target first
  for (const file of files) {
    const paths = [];
    try { paths.push(realpathSync(file)); } catch { /* a broken link has no target */ }
    paths.push(file);
    for (const p of [...paths]) paths.push(p.startsWith("/usr/") ? p.slice(4) : `/usr${p}`);
    candidates.set(file, [...new Set(paths)]);
  }
  const owners = new Map();  // path → package
  const all = [...new Set([...candidates.values()].flat())];
  if (all.length) {
    let out;
    try {
      out = execFileSync("dpkg-query", ["-S", ...all], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    } catch (error) {
      out = error.stdout ?? "";  // exits 1 when some paths belong to no package
    }
    for (const line of out.split("\n")) {
      if (line.startsWith("diversion by")) continue;
      const at = line.indexOf(": ");
      if (at > 0) owners.set(line.slice(at + 2), line.slice(0, at).split(",")[0].trim().replace(/:[\w-]+$/, ""));
    }
  }
  const result = new Map();
  for (const [file, paths] of candidates) result.set(file, paths.map((p) => owners.get(p)).find(Boolean) ?? null);
  return result;
}

// ---------------------------------------------------------------------------------------

const uses = programUses();
const installed = installedPackages();
const listed = listedPackages();
const provided = closure(listed, installed);
const base = closure([...installed.packages].filter(([, p]) => p.base).map(([name]) => name), installed);
const expected = closure(expectedPackages, installed);

const resolved = new Map([...uses.keys()].map((program) => [program, resolveProgram(program)]));
const owners = owningPackages([...resolved.values()].filter(Boolean));

const failures = [];
const rows = [];
for (const program of [...uses.keys()].sort()) {
  const where = [...uses.get(program)].sort().join(", ");
  const file = resolved.get(program);
  if (!file) {
    if (expectedPrograms.has(program)) { rows.push([program, "(expected on a new machine)", "ok"]); continue; }
    failures.push(`${program}: not on this machine, so no installed package list brings it (started by ${where})`);
    rows.push([program, "-", "MISSING"]);
    continue;
  }
  const pkg = owners.get(file);
  let verdict;
  if (pkg && provided.has(pkg)) verdict = "ok";
  else if (pkg && (base.has(pkg) || expected.has(pkg))) verdict = "ok (base system)";
  else if (expectedPrograms.has(program)) verdict = "ok (expected on a new machine)";
  else {
    verdict = "MISSING";
    failures.push(pkg
      ? `${program}: package ${pkg} is installed here but no list in scripts/install-deps.sh brings it (started by ${where})`
      : `${program}: ${file} belongs to no Debian package (started by ${where})`);
  }
  rows.push([program, pkg ?? file, verdict]);
}

if (process.argv.includes("--list")) {
  for (const [program, pkg, verdict] of rows) console.log(`${program.padEnd(28)} ${pkg.padEnd(36)} ${verdict}`);
}
for (const failure of failures) console.error(`check-fresh: ${failure}`);
console.log(`check-fresh: ${rows.length} programs, ${rows.length - failures.length} passed, ${failures.length} failed`);
process.exit(failures.length ? 1 : 0);
