// vantore-headless trusting the update key in VANTORE_TEST_UPDATE_KEY instead of the build's:
// lets a test sign a package with a key pair of its own and watch the program restart into it.

#include <cstdlib>
#include <iostream>

#include "headless_driver.h"
#include "support/log.h"

int main(int argc, char** argv) {
  vantore::log::init_from_env();
  auto options = vantore::headless::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << options.error() << "\n";
    return 2;
  }
  if (const char* key = std::getenv("VANTORE_TEST_UPDATE_KEY")) options->update.public_key = key;
  return vantore::headless::run(*options, std::cin, std::cout);
}
