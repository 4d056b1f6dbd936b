#pragma once
// What a screen grabber keeps from one grab to the next (its connection to the display
// server, the buffers the screens are copied into), and the rules every grabber follows
// with it: one grab at a time uses it, a grab that finds it in use works on a session of its
// own, a kept connection found lost gets one more try on a new one (the server may have gone
// and come back), and a failed grab keeps nothing.

#include <expected>
#include <memory>
#include <mutex>
#include <string>

namespace vantore {

// `Session`: default-constructible, with `bool lost() const` (its connection broke).
template <class Session>
class KeptSession {
 public:
  // `grab(Session&)` → std::expected<void, std::string>.
  template <class Grab>
  std::expected<void, std::string> grab_with(Grab grab) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) {
      Session own;
      return grab(own);
    }
    if (!kept_) kept_ = std::make_unique<Session>();
    auto grabbed = grab(*kept_);
    if (!grabbed && kept_->lost()) {
      kept_ = std::make_unique<Session>();
      grabbed = grab(*kept_);
    }
    if (!grabbed) kept_.reset();
    return grabbed;
  }

  void release() {
    std::lock_guard lock(mutex_);
    kept_.reset();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Session> kept_;
};

}  // namespace vantore
