#include <windows.h>

#include <string>

#include "support/thread_name.h"

namespace vantore {

// SetThreadDescription exists from Windows 10 1607 on; looked up at run time so the program
// still starts on systems without it.
void set_current_thread_name(std::string_view name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (!set_description) return;
  const std::string shortened(name.substr(0, 15));
  std::wstring wide(shortened.begin(), shortened.end());  // thread names are ASCII
  set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace vantore
