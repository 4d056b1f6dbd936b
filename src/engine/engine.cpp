#include "engine/engine.h"

#include <cstdlib>

#include "engine/snapshot.h"
#include "support/log.h"
#include "support/rfc3339.h"

namespace vantore {

void Engine::state_without_its_lock() {
  log::get(log::kEngine).critical("the engine state was reached without holding the state lock");
  std::abort();
}

Engine::Engine(EngineParts parts)
    : instance_lock_(std::move(parts.instance_lock)),
      host_(std::move(parts.host)),
      queue_(std::move(parts.queue)),
      monitor_(std::move(parts.monitor)),
      data_dir_(std::move(parts.data_dir)),
      device_id_(std::move(parts.device_id)),
      credentials_(std::move(parts.credentials)) {
  if (!credentials_) credentials_ = std::make_shared<credentials::CredentialStore>(queue_, nullptr);
  state_.session = std::move(parts.session);
  state_.policy = std::move(parts.policy);
  state_.notice = std::move(parts.notice);
  state_.tick.previous_wall_ms = host_->now_ms();
  state_.tick.previous_monotonic_ms = host_->monotonic_ms();
}

std::int64_t Engine::now_seconds() { return floor_div(host_->now_ms(), 1000); }

nlohmann::ordered_json Engine::snapshot() {
  auto held = lock_state();
  return snapshot_locked(held);
}

nlohmann::ordered_json Engine::snapshot_locked(const std::unique_lock<std::mutex>& held) {
  SnapshotInputs inputs{now_seconds(), monitor_.get(), host_->autostart_enabled()};
  return build_snapshot(state(held), inputs);
}

nlohmann::ordered_json Engine::state_snapshot() {
  auto held = lock_state();
  return build_snapshot(state(held), SnapshotInputs{now_seconds(), monitor_.get(), std::nullopt});
}

void Engine::set_task_runner(TaskRunner runner) {
  std::lock_guard lock(runner_mutex_);
  task_runner_ = std::move(runner);
}

bool Engine::run_task(std::string name, std::function<void(std::stop_token)> body) {
  std::lock_guard lock(runner_mutex_);
  if (!task_runner_) return false;
  task_runner_(std::move(name), std::move(body));
  return true;
}

void Engine::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const nlohmann::json::exception& error) {
    log::get(log::kEngine).warn("cannot serialize {}: {}", event, error.what());
    return;
  }
  host_->emit(event, text);
}

void Engine::run_in_background(std::function<void()> job) {
  {
    std::lock_guard lock(background_mutex_);
    ++background_jobs_;
  }
  blocking_pool_.post([this, job = std::move(job)] {
    job();
    std::lock_guard lock(background_mutex_);
    --background_jobs_;
    background_done_.notify_all();
  });
}

void Engine::wait_for_background_work() {
  std::unique_lock lock(background_mutex_);
  background_done_.wait(lock, [this] { return background_jobs_ == 0; });
}

}  // namespace vantore
