#pragma once
// One-permit wake-up: raising it wakes a waiting task; a raise while nobody waits is kept
// (once) and makes the next wait return at once.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

namespace vantore {

class Notify {
 public:
  void raise();

  enum class Wake { Raised, TimedOut, Stopped };
  // Waits until raised, the timeout passes or a stop is requested; consumes the permit.
  Wake wait_for(std::chrono::milliseconds timeout, std::stop_token stop = {});
  // Takes a pending permit without waiting; true if there was one.
  bool try_take();

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool permit_ = false;
};

}  // namespace vantore
