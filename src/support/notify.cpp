#include "support/notify.h"

namespace vantore {

void Notify::raise() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  cv_.notify_one();
}

Notify::Wake Notify::wait_for(std::chrono::milliseconds timeout, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const bool raised = cv_.wait_for(lock, stop, timeout, [this] { return permit_; });
  if (raised) {
    permit_ = false;
    return Wake::Raised;
  }
  return stop.stop_requested() ? Wake::Stopped : Wake::TimedOut;
}

bool Notify::try_take() {
  std::lock_guard lock(mutex_);
  return std::exchange(permit_, false);
}

}  // namespace vantore
