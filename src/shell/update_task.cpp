#include "shell/update_task.h"

#include <utility>

#include "engine/engine.h"
#include "support/app_identity.h"
#include "support/log.h"

namespace vantore {

namespace {

bool check_due(const std::optional<std::int64_t>& last_check, std::int64_t now, bool requested) {
  if (requested || !last_check) return true;
  // A clock set back before the last check would otherwise hold checks off until it caught up.
  if (now < *last_check) return true;
  return now - *last_check >= kUpdateCheckSpacingSeconds;
}

}  // namespace

std::string update_address(std::string_view api_base) {
  return std::string(api_base) + "/api/v1/agent/updates/" + kPlatform + "/" + kArch + "/" + kAgentVersion;
}

void UpdateTask::pass(Engine& engine) {
  auto& log = log::get(log::kShell);
  bool requested = false;
  std::optional<std::string> api_base;
  {
    auto held = engine.lock_state();
    auto& state = engine.state(held);
    requested = std::exchange(state.update.requested, false);
    if (state.session) api_base = state.session->api_base;
  }

  const std::int64_t now = engine.now_seconds();
  if (check_due(last_check_, now, requested) && api_base) {
    last_check_ = now;
    std::shared_ptr<Updater> updater = make_updater(update_address(*api_base), settings_);
    auto found = updater->check();
    if (!found) {
      log.info("update check failed: {}", found.error());
      if (requested) {
        auto held = engine.lock_state();
        auto& update = engine.state(held).update;
        update.installing = false;
        update.error = found.error();
      }
    } else if (!*found) {
      held_.reset();
      auto held = engine.lock_state();
      auto& update = engine.state(held).update;
      update.available.reset();
      update.deferred = false;
    } else {
      held_ = Held{std::move(**found), std::move(updater)};
      auto held = engine.lock_state();
      auto& state = engine.state(held);
      state.update.available = held_->update.version;
      state.update.deferred = state.segment.has_value() || state.on_break.has_value();
    }
  }

  if (!held_) return;
  {
    auto held = engine.lock_state();
    auto& state = engine.state(held);
    if (state.update.installing || !state.update.available || state.segment || state.on_break) return;
    state.update.deferred = false;
    state.update.installing = true;
    state.update.error.reset();
  }
  log.info("installing Vantore {}", held_->update.version);

  auto installed = held_->updater->download_and_install(held_->update);
  std::expected<void, std::string> restarted;
  if (installed) restarted = held_->updater->restart(*installed);
  if (installed && restarted) return;  // the new version takes over

  const std::string failure = installed ? restarted.error() : installed.error();
  log.warn("update failed: {}", failure);
  held_.reset();  // tried again only after the next check finds it
  auto held = engine.lock_state();
  auto& update = engine.state(held).update;
  update.installing = false;
  update.error = failure;
}

void start_update_task(const std::shared_ptr<Engine>& engine, BackgroundTasks& tasks, UpdaterSettings settings) {
  auto task = std::make_shared<UpdateTask>(std::move(settings));
  tasks.spawn_periodic("vantore-update", kUpdatePeriod, &engine->update_wakeup(),
                       [engine, task] { task->pass(*engine); });
}

}  // namespace vantore
