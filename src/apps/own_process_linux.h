#pragma once
// Which process is this program. On Linux the window lives in a process of its own, the
// window program that the resident process starts from its own folder, so a window in front
// is ours when it belongs to this process or to that child.

#include <sys/types.h>

namespace vantore {

bool is_this_program(pid_t pid);

}  // namespace vantore
