// What the fresh-machine check sees as a started program in shell, JavaScript and C++ text.
import { test } from "node:test";
import assert from "node:assert/strict";
import { nativePrograms, noteShellFunctions, scriptPrograms, shellPrograms } from "../../scripts/lib/program-scan.mjs";

const sorted = (list) => [...new Set(list)].sort();

test("shell: commands in every command position, and nothing else", () => {
  noteShellFunctions("helper() { echo; }\nstage() { :; }\nstage_background() { :; }\n");
  const cases = [
    ["plain command with arguments", "xdotool key a b\n", ["xdotool"]],
    ["pipes, lists and subshells", "a | b && c || (d; e &)\n", ["a", "b", "c", "d", "e"]],
    ["assignments and redirections before a command", 'X=1 Y="$(id -u)" 2>/dev/null import -window root f\n', ["id", "import"]],
    ["a quoted empty assignment is no command", 'bus=""\nmissing=\'\'\n', []],
    ["command substitution, also inside double quotes", 'x=$(basename a)\necho "n: $(wc -l <f)"\n', ["basename", "wc"]],
    ["a parameter's default text is no command", 'out=${1:?usage: tool.sh DIR}\nn=${N:-3}\n', []],
    ["arithmetic is no command", "n=$((n + 1))\n", []],
    ["wrappers run the command after their options", "exec nice -n 10 timeout -k 5 30 env A=1 cmake --build b\n", ["cmake", "env", "nice", "timeout"]],
    ["the test command's stages run their command", "stage ctest ctest --test-dir b\nstage_background page ui/run-tests.sh\n", ["ctest"]],
    ["sh -c text is scanned as shell", "dbus-run-session -- sh -c 'openbox & xprop -root | grep -q x' sh\n", ["dbus-run-session", "grep", "openbox", "sh", "xprop"]],
    ["command -v looks a program up", "command -v secret-tool >/dev/null\n", ["secret-tool"]],
    ["loop lists checked with command -v", 'for t in Xvfb xrandr; do command -v "$t" >/dev/null || echo; done\n', ["Xvfb", "xrandr"]],
    ["arrays, also local ones, hold data", "pkgs=(\n  libfoo-dev\n  bar\n)\nhelper() { local o=(-o x); }\n", []],
    ["here-documents hold data", "python3 - <<'PY'\nimport sys\nPY\ncat <<EOF\nrm -rf /\nEOF\n", ["cat", "python3"]],
    ["case patterns are no commands", 'case "$g" in\n  base|page) make ;;\n  *) exit 2 ;;\nesac\n', ["make"]],
    ["comments, builtins, functions, variables and project paths are skipped", '# rm it\ncd x; helper; "$tool" a; scripts/x.sh\n', []],
    ["an absolute program path is kept", "/usr/libexec/at-spi-bus-launcher --launch\n", ["/usr/libexec/at-spi-bus-launcher"]],
  ];
  for (const [name, text, expected] of cases) assert.deepEqual(sorted(shellPrograms(text)), expected, name);
});

test("JavaScript: the file argument of process calls", () => {
  const text = `
    run("xdotool", ["key"]);
    await run('import', ["-window", id, file], { allowFail: true });
    execFile("sqlite3", ["-json"]);
    start("vantore", programPath, args);
    start("driver", "WebKitWebDriver", ["--port=1"]);
    run(binary, []);
    run("./build/tool", []);
    execSync("gdbus call --session | grep x");
  `;
  assert.deepEqual(sorted(scriptPrograms(text)), ["WebKitWebDriver", "gdbus", "grep", "import", "sqlite3", "xdotool"]);
});

test("C++: popen/system command lines and process-helper argument lists", () => {
  const text = `
    const std::string command = "openssl req -x509 -out '" + cert + "' >/dev/null 2>&1";
    std::system(command.c_str());
    FILE* p = popen("secret-tool lookup a b", "r");
    run_tool({"xdotool", "windowactivate", "--sync", id});
    Child browser({"env", "A=1", "chromium", "--no-sandbox"});
    Child server({"python3", "-u", "-c", "import http.server"});
    const int compiled = run({"dconf", "compile", out});
    posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, argv.data(), environ);
    nlohmann::json j = {{"id", 1}, {"cmd", "get_state"}};
  `;
  assert.deepEqual(sorted(nativePrograms(text)), ["chromium", "dconf", "env", "openssl", "python3", "secret-tool", "tinyproxy", "xdotool"]);
});
