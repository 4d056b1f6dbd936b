#pragma once
// Which process is this program. On Linux the window lives in a process of its own, the
// window program that the resident process starts from its own folder, so a window in front
// is ours when it belongs to this process or to that child.

#include <sys/types.h>

#include <filesystem>

namespace vantore {

bool is_this_program(pid_t pid);

// The executable a process runs (empty when it cannot be read, as for another user's process).
std::filesystem::path process_executable(pid_t pid);

}  // namespace vantore
