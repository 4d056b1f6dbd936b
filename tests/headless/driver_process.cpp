#include "driver_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace vantore::headless {

DriverProcess::DriverProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                             const std::filesystem::path& stderr_log) {
  // A write to a child that died must come back as an error, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);

  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(output[1]);
  if (spawned != 0) {
    close(input[1]);
    close(output[0]);
    throw std::runtime_error("cannot start " + program.string());
  }
  to_child_ = input[1];
  from_child_ = fdopen(output[0], "r");
}

DriverProcess::~DriverProcess() {
  if (pid_ > 0) kill_now();
  if (to_child_ >= 0) close(to_child_);
  if (from_child_) std::fclose(from_child_);
}

bool DriverProcess::send(const nlohmann::json& line) {
  const std::string text = line.dump() + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(to_child_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> DriverProcess::read_line() {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  const ssize_t n = getline(&buffer, &capacity, from_child_);
  std::optional<std::string> line;
  if (n > 0 && buffer[n - 1] == '\n') line = std::string(buffer, static_cast<std::size_t>(n - 1));
  std::free(buffer);
  return line;
}

std::optional<nlohmann::json> DriverProcess::call(int id, const std::string& cmd, const nlohmann::json& args) {
  if (!send({{"id", id}, {"cmd", cmd}, {"args", args}})) return std::nullopt;
  while (auto line = read_line()) {
    auto parsed = nlohmann::json::parse(*line);
    if (parsed.contains("id") && parsed["id"] == id) return parsed;
  }
  return std::nullopt;
}

void DriverProcess::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

int DriverProcess::finish() {
  if (pid_ <= 0) return -1;
  if (to_child_ >= 0) {
    close(to_child_);
    to_child_ = -1;
  }
  while (read_line()) {
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vantore::headless
