#pragma once
// What a screen grabber keeps from one grab to the next (its connection to the display
// server, the buffers the screens are copied into), and the rules every grabber follows
// with it: one grab at a time uses it, a grab that finds it in use works on a session of its
// own, a kept connection found lost gets one more try on a new one (the server may have gone
// and come back), and a failed grab keeps nothing. A grab may lend the session's buffers to its
// caller; the session counts as in use until they are given back.

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

namespace vantore {

// `Session`: default-constructible, with `bool lost() const` (its connection broke).
template <class Session>
class KeptSession {
 public:
  // Runs `grab(Session&)` → std::expected<void, std::string> and answers a hold on the session
  // it used: while the hold lives, no other grab uses that session, so what the grab left in
  // its buffers stays as it is. The hold may be let go on any thread, but before this object
  // goes.
  template <class Grab>
  std::expected<std::shared_ptr<const void>, std::string> lend_with(Grab grab) {
    {
      std::lock_guard lock(mutex_);
      if (lent_) {
        auto own = std::make_shared<Session>();
        if (auto grabbed = grab(*own); !grabbed) return std::unexpected(std::move(grabbed.error()));
        return own;
      }
      lent_ = true;
    }
    // The kept session is this grab's alone until the hold below is let go.
    std::shared_ptr<const void> hold(this, [](KeptSession* session) { session->give_back(); });
    if (!kept_) kept_ = std::make_unique<Session>();
    auto grabbed = grab(*kept_);
    if (!grabbed && kept_->lost()) {
      kept_ = std::make_unique<Session>();
      grabbed = grab(*kept_);
    }
    if (!grabbed) {
      kept_.reset();
      return std::unexpected(std::move(grabbed.error()));
    }
    return hold;
  }

  // Lets go of the kept session, once a grab that uses it has given it back.
  void release() {
    std::unique_lock lock(mutex_);
    given_back_.wait(lock, [this] { return !lent_; });
    kept_.reset();
  }

 private:
  void give_back() {
    {
      std::lock_guard lock(mutex_);
      lent_ = false;
    }
    given_back_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable given_back_;
  bool lent_ = false;              // a grab uses kept_
  std::unique_ptr<Session> kept_;  // read and written only by the grab that set lent_
};

}  // namespace vantore
