// Stands in for a newer version's program in the installer test: prints one JSON line with the
// file it was started from and the arguments it got, so the test sees what the launcher ran.
// With VANTORE_PROBE_EXIT set it then ends with that exit code, as a version that fails at once.

#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

#include "host/autostart_win32.h"
#include "shell/command_line_win32.h"
#include "support/win32_text.h"

int main() {
  const nlohmann::json line = {{"program", vantore::win32::narrow(vantore::current_executable().wstring())},
                               {"args", vantore::win32::own_arguments()}};
  std::cout << line.dump() << std::endl;
  const char* exit_code = std::getenv("VANTORE_PROBE_EXIT");
  return exit_code ? std::atoi(exit_code) : 0;
}
