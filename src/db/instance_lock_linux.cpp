#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "db/instance_lock.h"
#include "support/path_text.h"

namespace vantore::db {

struct InstanceLock::Handle {
  int fd = -1;
};

std::expected<std::unique_ptr<InstanceLock>, InstanceLockError> InstanceLock::acquire(
    const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec)
    return std::unexpected(InstanceLockError{false, "cannot create " + path_to_utf8(data_dir) + ": " + ec.message()});
  const auto file = data_dir / kInstanceLockFileName;
  // Close-on-exec: a restart into an updated version takes the lock afresh.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return std::unexpected(InstanceLockError{false, "cannot open " + path_to_utf8(file) + ": " + std::strerror(errno)});
  // flock belongs to the open file: the kernel drops it when the process ends, however it ends.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::unexpected(InstanceLockError{true, data_dir_in_use_message(data_dir)});
    return std::unexpected(InstanceLockError{false, "cannot lock " + path_to_utf8(file) + ": " + std::strerror(error)});
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(std::make_unique<Handle>(Handle{fd})));
}

InstanceLock::InstanceLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

InstanceLock::~InstanceLock() { ::close(handle_->fd); }

}  // namespace vantore::db
