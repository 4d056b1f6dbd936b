#include <iostream>

#include "headless_driver.h"
#include "support/log.h"

int main(int argc, char** argv) {
  vantore::log::init_from_env();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = vantore::headless::parse_options(args);
  if (!options) {
    std::cerr << options.error() << "\n"
              << "usage: vantore-headless --data-dir DIR [--simulated [--start-ms MS]] [--ticks]\n";
    return 2;
  }
  return vantore::headless::run(*options, std::cin, std::cout);
}
