#pragma once
// Names the calling thread for debuggers and process listings (at most 15 characters show).

#include <string_view>

namespace vantore {

void set_current_thread_name(std::string_view name);

}  // namespace vantore
