#pragma once
// vantore-headless: the engine without a window, driven by JSON lines on standard input and
// answering with JSON lines on standard output.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "shell/updater.h"

namespace vantore::headless {

struct Options {
  std::filesystem::path data_dir;
  bool simulated = false;
  std::optional<std::int64_t> start_ms;
  bool ticks = false;  // forward vantore://tick events too
  // The self-update: the build's key and the process's own executable unless set here. The
  // open segment is closed before the restart runs.
  UpdaterSettings update;
};

// Parses the command line; an error text for bad usage.
std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);

// Runs until `in` ends; returns the process exit code.
int run(const Options& options, std::istream& in, std::ostream& out);

}  // namespace vantore::headless
