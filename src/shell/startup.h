#pragma once
// The start-up sequence shared by the desktop app and the headless driver: data directory,
// input monitor, platform host, local queue, device identifier, engine and background loops.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "activity/activity_monitor.h"
#include "credentials/secret_backend.h"
#include "db/instance_lock.h"
#include "db/queue_file.h"
#include "engine/background_tasks.h"
#include "engine/engine.h"
#include "host/platform_host.h"

namespace vantore {

struct StartupConfig {
  // The platform's folder when absent.
  std::optional<std::filesystem::path> data_dir;
  std::function<std::shared_ptr<PlatformHost>()> make_host;
  // The platform's input hook loop; empty when input arrives by other means.
  ActivityMonitor::HookBody input_hook;
  // The OS credential store for refresh tokens; the platform's own when empty. A factory that
  // answers null means the system has none.
  std::function<std::unique_ptr<credentials::SecretBackend>()> make_secret_backend;
  // The hold on the data folder when the caller took it already (the desktop program, to hand
  // over to the running one); taken here otherwise, before anything touches the queue.
  std::shared_ptr<db::InstanceLock> instance_lock;
  db::QueuePatience queue_patience;
};

struct Runtime {
  std::shared_ptr<ActivityMonitor> monitor;
  std::shared_ptr<PlatformHost> host;
  std::shared_ptr<Engine> engine;
};

// The folder from the configuration, or the platform's.
std::expected<std::filesystem::path, std::string> resolve_data_dir(const StartupConfig& config);

// Code of the notice that a damaged queue file was moved aside.
inline constexpr const char* kQueueDamagedCode = "LOCAL_QUEUE_DAMAGED";

// Runs the set-up step; a failure carries the text to show or log.
std::expected<Runtime, std::string> set_up(const StartupConfig& config);

// Starts the loops that keep the engine going (they hold a reference to it): the tick loop,
// the heartbeat, the upload worker, the session revalidation once, and the runner for tasks that commands start (the
// browser sign-in poller).
void start_background_tasks(const std::shared_ptr<Engine>& engine, BackgroundTasks& tasks);

// At exit: closes the open segment at the current time and puts the desktop's accessibility
// switch back if the agent turned it on. A failure is logged; the next start's recovery
// closes whatever stayed open.
void run_exit_hook(Engine& engine);

}  // namespace vantore
