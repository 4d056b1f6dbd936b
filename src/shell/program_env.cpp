#include "shell/program_env.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace vantore::shell {

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

std::chrono::seconds window_release_delay() {
  if (const char* value = std::getenv("VANTORE_WEBVIEW_RELEASE_SECONDS"); value != nullptr && *value != '\0')
    return std::chrono::seconds(std::max(0, std::atoi(value)));
  return std::chrono::seconds(180);
}

}  // namespace vantore::shell
