#include "shell/startup.h"

#include <system_error>

#include "credentials/credential_store.h"
#include "db/local_queue.h"
#include "db/queue_file.h"
#include "db/recovery.h"
#include "engine/policy.h"
#include "engine/sign_in.h"
#include "engine/heartbeat.h"
#include "engine/tick_loop.h"
#include "engine/timer.h"
#include "support/log.h"
#include "support/path_text.h"
#include "support/rfc3339.h"
#include "sync/upload_worker.h"
#include "shell/data_dir.h"

namespace vantore {

namespace {

// The folder holds the queue with its tokens: only the user may enter it.
std::expected<void, std::string> create_private_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(error.message());
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
  if (error) return std::unexpected(error.message());
  return {};
}

Notice damaged_queue_notice(const std::filesystem::path& moved_to, std::int64_t now_seconds) {
  return Notice{kQueueDamagedCode,
                "The local queue file could not be read. It was moved aside as " + path_to_utf8(moved_to.filename()) +
                    " in " + path_to_utf8(moved_to.parent_path()) +
                    " and a new queue was started. Sign in again if you are asked to.",
                now_seconds, std::nullopt};
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_data_dir(const StartupConfig& config) {
  if (config.data_dir) return *config.data_dir;
  return platform_data_dir();
}

std::expected<Runtime, std::string> set_up(const StartupConfig& config) {
  auto resolved = resolve_data_dir(config);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path data_dir = *resolved;

  // The host comes first so that the monitor's "last input" starts on the host's clock.
  Runtime runtime;
  runtime.host = config.make_host();
  runtime.monitor = std::make_shared<ActivityMonitor>(runtime.host->now_ms() / 1000);
  if (auto started = runtime.monitor->start(config.input_hook); !started) return std::unexpected(started.error());

  if (auto created = create_private_dir(data_dir); !created)
    return std::unexpected("cannot create " + path_to_utf8(data_dir) + ": " + created.error());
  std::error_code error;
  std::filesystem::create_directories(data_dir / "screenshots", error);
  if (error) return std::unexpected(error.message());

  // One process per folder, held before recovery below closes "left open" rows that may
  // belong to a process still running.
  std::shared_ptr<db::InstanceLock> instance_lock = config.instance_lock;
  if (!instance_lock) {
    auto taken = db::InstanceLock::acquire(data_dir);
    if (!taken) return std::unexpected(taken.error().message);
    instance_lock = std::move(*taken);
  }

  auto opened = db::open_queue_file(data_dir, runtime.host->now_ms(), config.queue_patience);
  if (!opened) return std::unexpected(opened.error().message);
  const std::shared_ptr<db::LocalQueue> queue = opened->queue;

  // The previous run may have ended in the middle of a segment: close what it left open
  // before anything reads the queue, then apply the retention periods.
  if (auto recovered = db::recover_open_segments(*queue); !recovered) return std::unexpected(recovered.error().message);
  db::release_holds(*queue);
  const std::int64_t now_seconds = floor_div(runtime.host->now_ms(), 1000);
  db::purge_uploaded(*queue, now_seconds);
  db::purge_failed_files(*queue, now_seconds);
  db::remove_stray_screenshot_files(*queue, data_dir / "screenshots");

  auto device_id = db::load_or_create_device_id(*queue);
  if (!device_id) return std::unexpected(device_id.error().message);

  EngineParts parts;
  parts.host = runtime.host;
  parts.queue = queue;
  parts.monitor = runtime.monitor;
  parts.data_dir = data_dir;
  parts.device_id = *device_id;
  parts.instance_lock = std::move(instance_lock);
  if (opened->damaged_copy) parts.notice = damaged_queue_notice(*opened->damaged_copy, now_seconds);
  auto backend =
      config.make_secret_backend ? config.make_secret_backend() : credentials::make_platform_secret_backend();
  parts.credentials = std::make_shared<credentials::CredentialStore>(queue, std::move(backend));
  // The session of the last run, with its employee's cached policy; an unreadable row starts
  // signed out and stays until the next sign-in or sign-out replaces it.
  parts.session = restore_session(*queue);
  if (parts.session) parts.policy = load_cached_policy(*queue, parts.session->user.id);
  runtime.engine = std::make_shared<Engine>(std::move(parts));
  // A previous run that ended without putting the desktop's accessibility switch back.
  runtime.engine->site_access().repair(*runtime.engine);
  return runtime;
}

void start_background_tasks(const std::shared_ptr<Engine>& engine, BackgroundTasks& tasks) {
  engine->set_task_runner(
      [&tasks, weak = std::weak_ptr<Engine>(engine)](std::string name, std::function<void(std::stop_token)> body) {
        // The task keeps the engine alive while it runs.
        tasks.spawn(std::move(name), [engine = weak.lock(), body = std::move(body)](std::stop_token stop) {
          if (engine) body(stop);
        });
      });
  tasks.spawn("vantore-revalidate", [engine](std::stop_token) {
    try {
      revalidate_session(*engine);
    } catch (const std::exception& error) {
      log::get(log::kEngine).error("session revalidation failed: {}", error.what());
    }
  });
  tasks.spawn_periodic("vantore-heartbeat", kHeartbeatPeriod, &engine->heartbeat_wakeup(),
                       [engine] { heartbeat_pass(*engine); });
  tasks.spawn("vantore-upload", [engine](std::stop_token stop) { sync::upload_worker_loop(*engine, stop); });
  tasks.spawn("vantore-tick", [engine](std::stop_token stop) { run_tick_loop(*engine, stop); });
}

void run_exit_hook(Engine& engine) {
  if (auto stopped = stop_timer(engine); !stopped)
    log::get(log::kEngine).error("could not close the open segment on exit: {}", stopped.error().message);
  engine.site_access().release(engine);
}

}  // namespace vantore
