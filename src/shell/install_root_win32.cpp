#include <windows.h>

#include <fstream>
#include <system_error>

#include "host/autostart_win32.h"
#include "shell/install_root.h"
#include "support/path_text.h"
#include "support/uuid.h"
#include "support/win32_text.h"

namespace vantore {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCannotUpdate = "This installation cannot update itself: ";

// Whether this user may create files in `folder` (a per-machine installation under Program
// Files answers no): a probe file made and removed again.
bool can_write(const fs::path& folder) {
  const fs::path probe = folder / (L".probe-" + win32::widen(new_uuid_v4()));
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

}  // namespace

fs::path own_executable() { return current_executable(); }

fs::path restart_executable(const InstallRoot& root) { return root.root / kLauncherFileName; }

std::expected<InstallRoot, std::string> find_install_root(const fs::path& executable) {
  std::error_code error;
  const fs::path exe = fs::canonical(executable, error);
  if (error)
    return std::unexpected(kCannotUpdate + std::string("its program file cannot be found (") + error.message() + ").");
  InstallRoot found;
  found.program_name = path_to_utf8(exe.filename());
  found.running_version_dir = exe.parent_path();
  const fs::path versions = found.running_version_dir.parent_path();
  found.root = versions.parent_path();
  if (versions.filename() != "versions" || !fs::is_regular_file(found.root / "current", error) ||
      !fs::is_regular_file(found.root / kLauncherFileName, error))
    return std::unexpected(kCannotUpdate + path_to_utf8(found.running_version_dir) +
                           " is not a versions folder of a Vantore installation (it may be a build folder).");
  for (const fs::path& folder : {found.root, versions}) {
    if (!can_write(folder))
      return std::unexpected(kCannotUpdate + path_to_utf8(folder) + " cannot be changed by this user.");
  }
  return found;
}

std::expected<void, std::string> switch_current(const fs::path& root, const std::string& version) {
  const fs::path fresh = root / (L".current-" + win32::widen(new_uuid_v4()));
  const std::string text = version + "\n";
  const HANDLE file = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::unexpected("cannot write the name of the new version: " + win32::error_text(GetLastError()));
  DWORD written = 0;
  const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size() && FlushFileBuffers(file);
  const DWORD write_error = GetLastError();
  CloseHandle(file);
  std::error_code ignored;
  if (!ok) {
    fs::remove(fresh, ignored);
    return std::unexpected("cannot write the name of the new version: " + win32::error_text(write_error));
  }
  // Replaces the old file in one step; the launcher reads either the old or the new name.
  if (!MoveFileExW(fresh.c_str(), (root / "current").c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD saved = GetLastError();
    fs::remove(fresh, ignored);
    return std::unexpected("cannot switch to the new version: " + win32::error_text(saved));
  }
  return {};
}

}  // namespace vantore
