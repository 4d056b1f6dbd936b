#pragma once
// The vantore-headless program as a child process: JSON lines to its standard input, lines
// from its standard output, its standard error appended to a log file. It can be ended in
// an orderly way (end of input) or killed.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantore::headless {

class DriverProcess {
 public:
  // Starts `program` with `args`; throws std::runtime_error when it cannot be started.
  DriverProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                const std::filesystem::path& stderr_log);
  ~DriverProcess();  // kills the child if it still runs
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  // Writes one line; false once the child no longer reads (it ended or was killed).
  bool send(const nlohmann::json& line);
  // The next complete line; nothing at the end of the output. A last line cut off by the
  // child's death is not returned.
  std::optional<std::string> read_line();
  // Sends one command and reads until its answer, skipping events; nothing if the output ends.
  std::optional<nlohmann::json> call(int id, const std::string& cmd,
                                     const nlohmann::json& args = nlohmann::json::object());

  // SIGKILL, then reaps the child.
  void kill_now();
  // Closes the input and waits for the child to end; its exit status (-1 when it did not exit).
  int finish();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  std::FILE* from_child_ = nullptr;
};

}  // namespace vantore::headless
