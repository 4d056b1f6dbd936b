#include "engine/background_tasks.h"

#include "support/log.h"
#include "support/thread_name.h"

namespace vantore {

BackgroundTasks::~BackgroundTasks() { stop(); }

void BackgroundTasks::spawn(std::string name, std::function<void(std::stop_token)> body) {
  threads_.emplace_back([name = std::move(name), body = std::move(body)](std::stop_token stop) {
    set_current_thread_name(name);
    body(stop);
  });
}

void BackgroundTasks::spawn_periodic(std::string name, std::chrono::milliseconds period, Notify* wakeup,
                                     std::function<void()> pass) {
  spawn(name, [name, period, wakeup, pass = std::move(pass)](std::stop_token stop) {
    Notify never_raised;
    Notify& wake = wakeup ? *wakeup : never_raised;
    while (!stop.stop_requested()) {
      try {
        pass();
      } catch (const std::exception& error) {
        log::get(log::kEngine).error("{} pass failed: {}", name, error.what());
      }
      if (wake.wait_for(period, stop) == Notify::Wake::Stopped) return;
    }
  });
}

void BackgroundTasks::stop() {
  for (auto& thread : threads_) thread.request_stop();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

}  // namespace vantore
