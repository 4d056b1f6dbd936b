// Finds the external programs that shell scripts, JavaScript files and C++ tests start, by
// reading their text: a shell word in command position, the file argument of node's process
// calls, the command line of popen/system and the argument lists of the tests' process helpers.
// What it cannot see (a program named only through a variable) it does not report.

const shellKeywords = new Set([
  "if", "then", "else", "elif", "fi", "case", "esac", "for", "select", "while", "until", "do",
  "done", "in", "function", "time", "!", "{", "}", "[[", "]]",
]);
const shellBuiltins = new Set([
  ".", ":", "[", "alias", "command", "exec", "bg", "break", "builtin", "cd", "continue", "declare", "echo", "eval",
  "exit", "export", "false", "fg", "getopts", "hash", "jobs", "kill", "let", "local", "mapfile",
  "popd", "printf", "pushd", "pwd", "read", "readarray", "readonly", "return", "set", "shift",
  "source", "test", "times", "trap", "true", "type", "typeset", "ulimit", "umask", "unalias", "unset",
  "wait",
]);
// Words that run the command given after them (with their own options first).
const wrappers = {
  exec: { optionsWithValue: [] },
  command: { optionsWithValue: [] },
  nice: { optionsWithValue: ["-n"] },
  nohup: { optionsWithValue: [] },
  setsid: { optionsWithValue: [] },
  sudo: { optionsWithValue: ["-u"] },
  sudo_if_needed: { optionsWithValue: [] },
  env: { optionsWithValue: ["-u"] },
  timeout: { optionsWithValue: ["-k", "-s"], positional: 1 },
  "dbus-run-session": { optionsWithValue: ["--config-file"] },
  xargs: { optionsWithValue: ["-n", "-I", "-P"] },
  // The test command's own stage runner: "stage NAME COMMAND...".
  stage: { optionsWithValue: [], positional: 1 },
  stage_background: { optionsWithValue: [], positional: 1 },
};

// Splits shell text into words and operators; quoted text stays inside its word. Command
// substitutions come back as their own texts to scan.
function shellWords(text, nested) {
  const words = [];
  let word = "";
  let quoted = false;
  const flush = () => {
    if (word !== "" || quoted) words.push({ text: word, quoted });
    word = "";
    quoted = false;
  };
  const takeUntilClose = (start) => {
    let depth = 1;
    let i = start;
    let quote = null;
    for (; i < text.length && depth > 0; i++) {
      const c = text[i];
      if (quote) { if (c === quote) quote = null; else if (c === "\\" && quote === '"') i++; continue; }
      if (c === "'" || c === '"') quote = c;
      else if (c === "(") depth++;
      else if (c === ")") depth--;
    }
    return i;
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\\" && i + 1 < text.length) { word += text[i + 1] === "\n" ? "" : text[i + 1]; i++; continue; }
    if (c === "'") {
      const end = text.indexOf("'", i + 1);
      const body = text.slice(i + 1, end < 0 ? text.length : end);
      word += body;
      quoted = true;
      i = end < 0 ? text.length : end;
      continue;
    }
    if (c === '"') {
      let j = i + 1;
      for (; j < text.length && text[j] !== '"'; j++) {
        if (text[j] === "\\") { j++; continue; }
        if (text[j] === "$" && text[j + 1] === "(" && text[j + 2] !== "(") {
          const end = takeUntilClose(j + 2);
          nested.push(text.slice(j + 2, end - 1));
          j = end - 1;
        }
      }
      word += text.slice(i + 1, j);
      quoted = true;
      i = j;
      continue;
    }
    if (c === "$" && text[i + 1] === "{") {  // ${name:-default text} is one word
      const end = text.indexOf("}", i + 2);
      word += text.slice(i, end < 0 ? text.length : end + 1);
      i = end < 0 ? text.length : end;
      continue;
    }
    if (c === "$" && text[i + 1] === "(") {
      const arithmetic = text[i + 2] === "(";
      const end = takeUntilClose(i + 2);
      if (!arithmetic) nested.push(text.slice(i + 2, end - 1));
      word += "$(…)";
      i = end - 1;
      continue;
    }
    if (c === "`") {
      const end = text.indexOf("`", i + 1);
      nested.push(text.slice(i + 1, end < 0 ? text.length : end));
      word += "$(…)";
      i = end < 0 ? text.length : end;
      continue;
    }
    if (c === "#" && word === "" && !quoted) {
      while (i < text.length && text[i] !== "\n") i++;
      i--;
      continue;
    }
    if (c === "\n" || c === ";" || c === "|" || c === "&" || c === "(" || c === ")") {
      // Redirections such as 2>&1 and >&- keep their "&" inside the word.
      if (c === "&" && (word.endsWith(">") || word.endsWith("<"))) { word += c; continue; }
      flush();
      let op = c;
      if ((c === ";" || c === "|" || c === "&") && text[i + 1] === c) { op += c; i++; }
      words.push({ op });
      continue;
    }
    if (c === " " || c === "\t") { flush(); continue; }
    word += c;
  }
  flush();
  return words;
}

// Removes here-document bodies, which are data.
function withoutHereDocuments(text) {
  const lines = text.split("\n");
  const kept = [];
  for (let i = 0; i < lines.length; i++) {
    kept.push(lines[i]);
    const m = lines[i].match(/<<-?\s*['"]?([A-Za-z_]\w*)['"]?/);
    if (!m) continue;
    while (i + 1 < lines.length && lines[i + 1].trim() !== m[1]) i++;
    i++;  // the terminating line
  }
  return kept.join("\n");
}

// The programs a shell text starts: [name, line offset] pairs.
// Shell functions defined anywhere in the project (scripts source each other's helpers).
const shellFunctions = new Set();
export function noteShellFunctions(text) {
  for (const m of text.matchAll(/^\s*(?:function\s+)?([A-Za-z_][\w-]*)\s*\(\)\s*\{?/gm)) shellFunctions.add(m[1]);
}

export function shellPrograms(text, functions = shellFunctions) {
  text = withoutHereDocuments(text);
  const nested = [];
  const words = shellWords(text, nested);
  const found = [];
  const loopLists = new Map();
  let atCommand = true;
  let caseState = [];  // per open "case": "head" (before "in"), "pattern" or "body"
  let wrapper = null;
  let skip = 0;
  let shellDashC = 0;
  for (let i = 0; i < words.length; i++) {
    const w = words[i];
    const inCase = caseState.at(-1);
    if (w.op) {
      if (inCase === "pattern") {
        if (w.op === ")") { caseState[caseState.length - 1] = "body"; atCommand = true; }
        continue;
      }
      if (inCase === "body" && w.op === ";;") caseState[caseState.length - 1] = "pattern";
      atCommand = true;
      wrapper = null;
      skip = 0;
      continue;
    }
    const t = w.text;
    if (t === "esac" && !w.quoted && inCase) { caseState.pop(); continue; }
    if (inCase === "head") { if (t === "in") caseState[caseState.length - 1] = "pattern"; continue; }
    if (inCase === "pattern") continue;
    if (t.endsWith("=") && words[i + 1]?.op === "(") {  // an array: name=( … ), also after "local"
      for (i += 2; i < words.length && words[i].op !== ")"; i++);
      continue;
    }
    if (shellDashC === 2) { found.push(...shellPrograms(t, functions)); shellDashC = 0; continue; }
    if (shellDashC === 1) { shellDashC = t === "-c" ? 2 : 0; if (shellDashC) continue; }
    if (!atCommand) continue;
    if (skip > 0) { skip--; continue; }
    if (/^\d*[<>]/.test(t) || t === "<<<") {  // a redirection before the command
      if (/^\d*[<>]{1,2}&?$/.test(t)) skip = 1;
      continue;
    }
    if (/^[A-Za-z_]\w*(\[[^\]]*\])?\+?=/.test(t)) continue;  // an assignment
    if (t === "for" || t === "select") {
      const variable = words[i + 1]?.text;
      const list = [];
      let j = i + 2;
      if (words[j]?.text === "in") for (j++; j < words.length && !words[j].op; j++) list.push(words[j].text);
      loopLists.set(variable, list);
      i = j - 1;
      atCommand = false;
      continue;
    }
    if (t === "case") { caseState.push("head"); atCommand = false; continue; }
    if (shellKeywords.has(t)) continue;
    if (wrapper) {
      if (t.startsWith("-")) {
        if (wrapper.optionsWithValue.includes(t)) skip = 1;
        continue;
      }
      if (wrapper.positional > 0) { wrapper.positional--; continue; }
      if (t === "--") continue;
    }
    // "command -v NAME" and "for NAME in a b c; do command -v "$NAME"": the names are looked for.
    const variable = t.match(/^\$\{?([A-Za-z_]\w*)\}?$/);
    if (variable && loopLists.has(variable[1]) && words[i - 1]?.text === "-v") {
      for (const name of loopLists.get(variable[1])) found.push(name);
      atCommand = false;
      continue;
    }
    if (t.includes("$") || t === "") { atCommand = false; continue; }
    if (wrappers[t]) {
      if (!shellBuiltins.has(t) && !functions.has(t)) found.push(t);
      wrapper = { ...wrappers[t], positional: wrappers[t].positional ?? 0 };
      continue;
    }
    wrapper = null;
    atCommand = false;
    if (shellBuiltins.has(t) || functions.has(t)) continue;
    if (t.includes("/") && !t.startsWith("/")) continue;  // the project's own scripts and programs
    if (t === "sh" || t === "bash") { shellDashC = 1; }
    found.push(t);
  }
  for (const inner of nested) found.push(...shellPrograms(inner, functions));
  return found;
}

// The programs a JavaScript file starts: the file argument of node's process calls and of
// the desktop tests' run(file, args) and start(name, file, args).
export function scriptPrograms(text) {
  const found = [];
  for (const m of text.matchAll(/\b(?:run|execFile|execFileSync|spawn|spawnSync)\(\s*(["'`])([^"'`$]+)\1/g)) found.push(m[2]);
  for (const m of text.matchAll(/\b(?:exec|execSync)\(\s*(["'`])([^"'`$]+)\1/g)) found.push(...shellPrograms(m[2]));
  for (const m of text.matchAll(/\bstart\(\s*[^,()]+,\s*(["'`])([^"'`$]+)\1/g)) found.push(m[2]);
  return found.filter((name) => !name.includes("/") || name.startsWith("/"));
}

// The programs a C++ test or benchmark starts: command lines given to popen/system and the
// argument lists of the tests' process helpers ({"program", "arg", ...}).
export function nativePrograms(text) {
  const found = [];
  const literal = /"((?:[^"\\]|\\.)*)"/g;
  for (const m of text.matchAll(/\b(?:popen|system)\(\s*"((?:[^"\\]|\\.)*)"/g)) found.push(...shellPrograms(m[1]));
  // A command line built in a variable that is then given to popen/system.
  if (/\b(?:popen|system)\(/.test(text)) {
    for (const m of text.matchAll(/\bcommand\s*=\s*((?:std::string\()?"(?:[^"\\]|\\.)*")/g)) {
      const first = m[1].match(literal);
      if (first) found.push(...shellPrograms(JSON.parse(first[0]).replace(/'$/, "")));
    }
  }
  for (const m of text.matchAll(/\bposix_spawnp\([^,]+,\s*"([^"]+)"/g)) found.push(m[1]);
  for (const m of text.matchAll(/\b(?:run_tool|run|Child\s+\w+|spawn_child)\(\s*\{\s*"([^"]+)"((?:\s*,\s*"(?:[^"\\]|\\.)*")*)/g)) {
    const args = [m[1], ...[...(m[2] ?? "").matchAll(literal)].map((a) => JSON.parse(`"${a[1]}"`))];
    found.push(...shellPrograms(args.map((a) => (/^[\w@%+=:,./-]+$/.test(a) ? a : `'${a.replace(/'/g, "")}'`)).join(" ")));
  }
  return found.filter((name) => !name.includes("/") || name.startsWith("/"));
}
