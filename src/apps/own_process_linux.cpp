#include "apps/own_process_linux.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "support/app_identity.h"

namespace vantore {

namespace {

// The parent of `pid` from /proc/PID/stat (after the command name, which may hold spaces and
// parentheses: the state and then the parent follow its last closing parenthesis).
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) return 0;
  char state = 0;
  long parent = 0;
  if (std::sscanf(line.c_str() + name_end + 1, " %c %ld", &state, &parent) != 2) return 0;
  return static_cast<pid_t>(parent);
}

}  // namespace

std::filesystem::path process_executable(pid_t pid) {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::filesystem::path() : path;
}

bool is_this_program(pid_t pid) {
  if (pid == getpid()) return true;
  if (pid <= 0 || parent_of(pid) != getpid()) return false;
  // A browser that a link opened may be a child too: only the window program counts.
  const auto own = process_executable(getpid());
  return !own.empty() && process_executable(pid) == own.parent_path() / kWindowProgramName;
}

}  // namespace vantore
