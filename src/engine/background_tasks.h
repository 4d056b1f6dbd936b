#pragma once
// The engine's background loops, each a thread that runs one pass, then waits for its
// period, its wake-up or a stop. A failing pass is logged and the loop goes on.

#include <chrono>
#include <functional>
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

  // Runs `body` on a named thread until a stop is requested.
  void spawn(std::string name, std::function<void(std::stop_token)> body);

  // A loop that runs `pass` every `period`, or at once when `wakeup` is raised.
  void spawn_periodic(std::string name, std::chrono::milliseconds period, Notify* wakeup, std::function<void()> pass);

  void stop();

 private:
  std::vector<std::jthread> threads_;
};

}  // namespace vantore
