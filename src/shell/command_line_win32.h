#pragma once
// A Windows command line from separate arguments, quoted so that CommandLineToArgvW and the C
// run-time give back exactly these arguments; and starting a program with one.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantore::win32 {

std::wstring command_line(const std::vector<std::wstring>& arguments);

// Starts `program` with `arguments` (after its own name), handing it this process's standard
// handles so that whoever talks to this process over pipes goes on talking to the new one, and
// does not wait for it. The system's error text when it cannot start.
std::expected<void, std::string> start_program(const std::filesystem::path& program,
                                               const std::vector<std::wstring>& arguments);

// Starts `program` as start_program does, then watches it for up to `watch`: its exit code
// when it ended within that time, nothing when it still runs.
std::expected<std::optional<unsigned long>, std::string> start_and_watch(const std::filesystem::path& program,
                                                                         const std::vector<std::wstring>& arguments,
                                                                         std::chrono::milliseconds watch);

// The arguments of the running process, its own name left out, as UTF-8.
std::vector<std::string> own_arguments();

}  // namespace vantore::win32
