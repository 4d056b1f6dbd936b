#pragma once
// Reading a command's camel-case arguments. A missing or ill-typed argument is the shell's
// own text error (a JSON string), never an engine error.

#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vantore::commands {

struct ArgumentError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CommandArgs {
 public:
  CommandArgs(std::string command, const nlohmann::json& args) : command_(std::move(command)), args_(args) {}

  // Required text / boolean.
  std::string text(const char* key) const;
  bool boolean(const char* key) const;
  // Text that may be omitted or null (both read as none).
  std::optional<std::string> optional_text(const char* key) const;

 private:
  [[noreturn]] void fail(const char* key, const std::string& why) const;
  const nlohmann::json* find(const char* key) const;

  std::string command_;
  const nlohmann::json& args_;
};

}  // namespace vantore::commands
