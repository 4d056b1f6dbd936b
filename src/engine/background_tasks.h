#pragma once
// The engine's background loops, each a thread that runs one pass, then waits for its
// period, its wake-up or a stop. A failing pass is logged and the loop goes on.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/notify.h"

namespace vantore {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks();  // asks every loop to stop and waits for it
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Runs `body` on a named thread until it returns or a stop is requested. Safe to call from
  // any thread; threads of bodies that have returned are joined on the next call.
  void spawn(std::string name, std::function<void(std::stop_token)> body);

  // A loop that runs `pass` every `period`, or at once when `wakeup` is raised.
  void spawn_periodic(std::string name, std::chrono::milliseconds period, Notify* wakeup, std::function<void()> pass);

  void stop();

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mutex_;
  std::vector<Task> tasks_;
};

}  // namespace vantore
