#include <iostream>
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "support/win32_text.h"
#endif

#include "headless_driver.h"
#include "support/log.h"

int main(int argc, char** argv) {
  vantore::log::init_from_env();
#ifdef _WIN32
  // The narrow argv is in the ANSI code page, which cannot spell every folder name; the
  // wide command line can, and the program works in UTF-8.
  (void)argc;
  (void)argv;
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) args.push_back(vantore::win32::narrow(wide[i]));
  LocalFree(wide);
#else
  std::vector<std::string> args(argv + 1, argv + argc);
#endif
  auto options = vantore::headless::parse_options(args);
  if (!options) {
    std::cerr << options.error() << "\n"
              << "usage: vantore-headless --data-dir DIR [--simulated [--start-ms MS]] [--ticks]\n";
    return 2;
  }
  return vantore::headless::run(*options, std::cin, std::cout);
}
