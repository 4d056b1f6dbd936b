// Restarting on Linux: the process replaces itself with the new version's program, keeping
// its process id, its pipes and its arguments.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "shell/updater.h"
#include "support/log.h"

namespace vantore {

namespace {

// The arguments the process was started with, its own name left out.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace

std::expected<void, std::string> restart_by_exec(const RestartRequest& request) {
  const std::string program = request.executable.string();
  std::vector<std::string> args = own_arguments();
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  log::get(log::kShell).info("restarting into Vantore {}", request.version);
  ::execv(program.c_str(), argv.data());
  return std::unexpected(fmt::format("cannot start {}: {}", program, std::strerror(errno)));
}

}  // namespace vantore
