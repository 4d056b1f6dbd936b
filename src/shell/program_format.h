#pragma once
// Whether a file is a program this system can start: an ELF executable on Linux, a PE image
// on Windows, in both cases for the processor this build runs on.

#include <expected>
#include <filesystem>
#include <string>

namespace vantore {

// Succeeds when `program` (an existing regular file) can start here; otherwise
// `cannot_start` followed by the reason in parentheses.
std::expected<void, std::string> check_program_format(const std::filesystem::path& program,
                                                      const std::string& cannot_start);

}  // namespace vantore
