// Stands in for a newer version's program in the installer test: prints one JSON line with the
// file it was started from and the arguments it got, so the test sees what the launcher ran.

#include <windows.h>

#include <shellapi.h>

#include <iostream>

#include <nlohmann/json.hpp>

#include "host/autostart_win32.h"
#include "shell/command_line_win32.h"
#include "support/win32_text.h"

int main() {
  const nlohmann::json line = {{"program", vantore::win32::narrow(vantore::current_executable().wstring())},
                               {"args", vantore::win32::own_arguments()}};
  std::cout << line.dump() << std::endl;
  return 0;
}
