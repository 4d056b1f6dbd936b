#include "apps/foreground_reader_win32.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <vector>

#include "apps/foreground.h"
#include "support/win32_text.h"

namespace vantore {

namespace {

std::optional<std::filesystem::path> process_image(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  std::optional<std::filesystem::path> image;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD length = static_cast<DWORD>(buffer.size());
    if (QueryFullProcessImageNameW(process, 0, buffer.data(), &length)) {
      buffer.resize(length);
      image = std::filesystem::path(buffer);
      break;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.resize(buffer.size() * 4);
  }
  CloseHandle(process);
  return image;
}

bool is_frame_host(const std::filesystem::path& image) {
  std::wstring name = image.filename().wstring();
  std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towlower(c); });
  return name == L"applicationframehost.exe";
}

struct ChildSearch {
  DWORD frame_pid;
  DWORD found = 0;
};

BOOL CALLBACK find_hosted_child(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ChildSearch*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(child, &pid);
  if (pid != 0 && pid != search->frame_pid) {
    search->found = pid;
    return FALSE;
  }
  return TRUE;
}

std::optional<std::string> window_title(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return std::nullopt;
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, text.data(), length + 1);
  if (copied <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(copied));
  return win32::narrow(text);
}

}  // namespace

std::optional<std::string> application_name_of(const std::filesystem::path& executable) {
  if (executable.empty()) return std::nullopt;
  const std::wstring file = executable.wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size > 0) {
    std::vector<std::byte> info(size);
    if (GetFileVersionInfoW(file.c_str(), 0, size, info.data())) {
      struct Translation {
        WORD language;
        WORD code_page;
      };
      Translation* translations = nullptr;
      UINT translations_size = 0;
      if (VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                         &translations_size) &&
          translations_size >= sizeof(Translation)) {
        wchar_t key[64];
        swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription", translations[0].language,
                 translations[0].code_page);
        wchar_t* description = nullptr;
        UINT description_size = 0;
        if (VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&description), &description_size) &&
            description && description_size > 0) {
          std::wstring text(description, description_size);
          while (!text.empty() && text.back() == L'\0') text.pop_back();
          if (!text.empty()) return win32::narrow(text);
        }
      }
    }
  }
  return win32::narrow(executable.stem().wstring());
}

Win32ForegroundReading Win32ForegroundReader::read() const {
  Win32ForegroundReading reading;
  HWND window = GetForegroundWindow();
  if (!window) return reading;
  reading.window = reinterpret_cast<std::uintptr_t>(window);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == 0) return reading;
  if (pid == GetCurrentProcessId()) {
    reading.pid = pid;
    reading.sample = this_program_foreground();
    return reading;
  }
  auto image = process_image(pid);
  if (image && is_frame_host(*image)) {
    ChildSearch search{pid};
    EnumChildWindows(window, find_hosted_child, reinterpret_cast<LPARAM>(&search));
    if (search.found != 0) {
      pid = search.found;
      image = process_image(pid);
    }
  }
  const auto title = window_title(window);
  const auto application = image ? application_name_of(*image) : std::nullopt;
  if (!title && !application) return reading;
  reading.pid = pid;
  reading.sample = normalize_foreground(title, application);
  return reading;
}

std::uintptr_t Win32ForegroundReader::active_window() const {
  return reinterpret_cast<std::uintptr_t>(GetForegroundWindow());
}

}  // namespace vantore
