#pragma once
// One process per data folder: an advisory lock on "vantore.lock" in the folder, held for as
// long as the object lives. A second process on the same folder would otherwise run its
// start-up recovery against the first one's open segment and close it under its feet.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace vantore::db {

inline constexpr const char* kInstanceLockFileName = "vantore.lock";

struct InstanceLockError {
  bool in_use = false;  // another process holds the folder; otherwise the lock could not be taken
  std::string message;
};

class InstanceLock {
 public:
  // Creates the folder if needed and takes the lock without waiting.
  static std::expected<std::unique_ptr<InstanceLock>, InstanceLockError> acquire(const std::filesystem::path& data_dir);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  struct Handle;
  explicit InstanceLock(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The one line that says a folder is taken, for the log and the headless driver's error.
std::string data_dir_in_use_message(const std::filesystem::path& data_dir);

}  // namespace vantore::db
