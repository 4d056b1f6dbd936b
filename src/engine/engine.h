#pragma once
// The one tracking engine behind every command and background task. It owns the state
// (behind the state lock), the queue (behind its own lock, always taken after the state
// lock), the platform host, the activity monitor and the three wake-ups.

#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "activity/activity_monitor.h"
#include "credentials/credential_store.h"
#include "db/instance_lock.h"
#include "db/local_queue.h"
#include "engine/engine_state.h"
#include "engine/site_access.h"
#include "engine/tick_listeners.h"
#include "host/platform_host.h"
#include "support/notify.h"
#include "support/worker_pool.h"

namespace vantore {

struct EngineParts {
  std::shared_ptr<PlatformHost> host;
  std::shared_ptr<db::LocalQueue> queue;
  std::shared_ptr<ActivityMonitor> monitor;
  std::filesystem::path data_dir;
  std::string device_id;
  std::shared_ptr<credentials::CredentialStore> credentials;  // built on the queue when absent
  std::optional<Session> session;                             // as restored at start
  PolicyState policy;                                         // as restored at start
  // This process's hold on the data folder, released when the engine goes.
  std::shared_ptr<db::InstanceLock> instance_lock;
  // Shown from the first snapshot on, such as a damaged queue file that was moved aside.
  std::optional<Notice> notice;
};

class Engine {
 public:
  explicit Engine(EngineParts parts);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The state lock. Never hold it across a network call, a file operation or a wait.
  std::unique_lock<std::mutex> lock_state() { return std::unique_lock(state_mutex_); }
  // Only with the state lock held: a released lock or a lock of another mutex would let two
  // threads change the state at once, so it ends the program with a message.
  EngineState& state(const std::unique_lock<std::mutex>& held) {
    if (!held.owns_lock() || held.mutex() != &state_mutex_) [[unlikely]]
      state_without_its_lock();
    return state_;
  }

  // The snapshot of one instant, taken under the state lock.
  nlohmann::ordered_json snapshot();
  nlohmann::ordered_json snapshot_locked(const std::unique_lock<std::mutex>& held);
  // The same without what must be asked of the system at each call (whether the program starts
  // at sign-in: a file on Linux, the registry on Windows), so `autostart` is null: for what
  // shows the timer's state every second and nothing else, such as the tray.
  nlohmann::ordered_json state_snapshot();

  // Serialises the payload and hands it to the window; a payload that cannot be serialised
  // is logged and dropped.
  void emit(std::string_view event, const nlohmann::ordered_json& payload);

  // Watching the tick: the snapshot goes out with every tick only while a guard is held.
  TickListeners::Guard listen_ticks() { return tick_listeners_.listen(); }
  bool ticks_watched() const { return tick_listeners_.any(); }

  // Wall clock in whole Unix seconds and milliseconds, monotonic milliseconds.
  std::int64_t now_seconds();
  std::int64_t now_ms() { return host_->now_ms(); }
  std::int64_t monotonic_ms() { return host_->monotonic_ms(); }

  PlatformHost& host() { return *host_; }
  db::LocalQueue& queue() { return *queue_; }
  ActivityMonitor& monitor() { return *monitor_; }
  const std::string& device_id() const { return device_id_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path screenshots_dir() const { return data_dir_ / "screenshots"; }

  // Wake-ups of the upload, heartbeat and update tasks (one permit each).
  Notify& upload_wakeup() { return upload_wakeup_; }
  Notify& heartbeat_wakeup() { return heartbeat_wakeup_; }
  Notify& update_wakeup() { return update_wakeup_; }
  void request_upload() { upload_wakeup_.raise(); }

  // Threads for blocking platform work: capture checks, captures, file reads.
  WorkerPool& blocking_pool() { return blocking_pool_; }

  // Work the engine starts in the background (a screenshot capture), run on the blocking
  // pool; tests and the simulated driver wait for it to finish.
  void run_in_background(std::function<void()> job);
  void wait_for_background_work();

  // The desktop's accessibility switch, kept on while sites are recorded.
  SiteAccess& site_access() { return site_access_; }

  // Serialises renewals of the session's tokens.
  std::mutex& refresh_lock() { return refresh_mutex_; }

  // Where the refresh token of a device session is kept.
  credentials::CredentialStore& credentials() { return *credentials_; }

  // Starts `body` as a background task of the process (the device-link poller). The shell
  // installs the runner with its other loops; without one (the headless driver's simulated
  // mode, tests) nothing is started and passes are driven by hand. Answers whether it started.
  using TaskRunner = std::function<void(std::string name, std::function<void(std::stop_token)> body)>;
  void set_task_runner(TaskRunner runner);
  bool run_task(std::string name, std::function<void(std::stop_token)> body);

 private:
  // First, so it is released last: after the queue's connection is closed.
  std::shared_ptr<db::InstanceLock> instance_lock_;
  std::shared_ptr<PlatformHost> host_;
  std::shared_ptr<db::LocalQueue> queue_;
  std::shared_ptr<ActivityMonitor> monitor_;
  std::filesystem::path data_dir_;
  std::string device_id_;

  [[noreturn]] static void state_without_its_lock();

  std::mutex state_mutex_;
  EngineState state_;
  TickListeners tick_listeners_;
  SiteAccess site_access_;
  Notify upload_wakeup_;
  Notify heartbeat_wakeup_;
  Notify update_wakeup_;
  std::mutex refresh_mutex_;
  std::mutex background_mutex_;
  std::condition_variable background_done_;
  int background_jobs_ = 0;
  std::shared_ptr<credentials::CredentialStore> credentials_;
  std::mutex runner_mutex_;
  TaskRunner task_runner_;
  WorkerPool blocking_pool_{2, "vantore-blocking"};
};

}  // namespace vantore
