#include "engine/background_tasks.h"

#include "support/log.h"
#include "support/thread_name.h"

namespace vantore {

BackgroundTasks::~BackgroundTasks() { stop(); }

void BackgroundTasks::spawn(std::string name, std::function<void(std::stop_token)> body) {
  std::lock_guard lock(mutex_);
  std::erase_if(tasks_, [](Task& task) {
    if (!task.finished->load()) return false;
    task.thread.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread([name = std::move(name), body = std::move(body), finished](std::stop_token stop) {
    set_current_thread_name(name);
    body(stop);
    finished->store(true);
  });
  tasks_.push_back(Task{std::move(thread), std::move(finished)});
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
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task.thread.request_stop();
  for (auto& task : tasks)
    if (task.thread.joinable()) task.thread.join();
}

}  // namespace vantore
