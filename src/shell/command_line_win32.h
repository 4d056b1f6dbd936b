#pragma once
// A Windows command line from separate arguments, quoted so that CommandLineToArgvW and the C
// run-time give back exactly these arguments.

#include <string>
#include <vector>

namespace vantore::win32 {

std::wstring command_line(const std::vector<std::wstring>& arguments);

// The arguments of the running process, its own name left out, as UTF-8.
std::vector<std::string> own_arguments();

}  // namespace vantore::win32
