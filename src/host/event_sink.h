#pragma once
// Where a desktop host's events go: the window's bridge, or the headless driver's output.
// Set and used from any thread.

#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

namespace vantore {

class EventSink {
 public:
  using Emitter = std::function<void(std::string_view event, std::string_view payload_json)>;

  void set(Emitter emitter) {
    std::lock_guard lock(mutex_);
    emitter_ = std::move(emitter);
  }

  void emit(std::string_view event, std::string_view payload_json) {
    std::lock_guard lock(mutex_);
    if (emitter_) emitter_(event, payload_json);
  }

 private:
  std::mutex mutex_;
  Emitter emitter_;
};

}  // namespace vantore
