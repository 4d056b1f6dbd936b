#include <windows.h>

#include <system_error>

#include "db/instance_lock.h"
#include "support/path_text.h"
#include "support/win32_text.h"

namespace vantore::db {

struct InstanceLock::Handle {
  HANDLE file = INVALID_HANDLE_VALUE;
};

std::expected<std::unique_ptr<InstanceLock>, InstanceLockError> InstanceLock::acquire(
    const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec)
    return std::unexpected(InstanceLockError{false, "cannot create " + path_to_utf8(data_dir) + ": " + ec.message()});
  const auto path = data_dir / kInstanceLockFileName;
  // Not inherited by child processes; shared opens so a second process reaches LockFileEx and
  // learns that the folder is taken rather than failing on the open.
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::unexpected(
        InstanceLockError{false, "cannot open " + path_to_utf8(path) + ": " + win32::error_text(GetLastError())});
  OVERLAPPED whole{};
  // The system releases the lock when the handle closes, also when the process dies.
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
      return std::unexpected(InstanceLockError{true, data_dir_in_use_message(data_dir)});
    return std::unexpected(
        InstanceLockError{false, "cannot lock " + path_to_utf8(path) + ": " + win32::error_text(error)});
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(std::make_unique<Handle>(Handle{file})));
}

InstanceLock::InstanceLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

InstanceLock::~InstanceLock() { CloseHandle(handle_->file); }

}  // namespace vantore::db
