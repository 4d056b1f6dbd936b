#include "shell/program_env.h"

#include <windows.h>

#include <iterator>
#include <string>

namespace vantore::shell {

std::filesystem::path executable_dir() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (length == 0 || length >= std::size(path)) return {};
  return std::filesystem::path(std::wstring(path, length)).parent_path();
}

}  // namespace vantore::shell
