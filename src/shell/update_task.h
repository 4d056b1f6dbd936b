#pragma once
// The self-update task: a pass every 60 seconds (or at once on the update wake-up) that asks
// the server for a newer version at most every 6 hours unless "Update now" was pressed, and
// installs a version it holds as soon as no segment is open and no break lasts. An update
// is never installed in the middle of a tracking session.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/background_tasks.h"
#include "shell/updater.h"

namespace vantore {

class Engine;

inline constexpr std::chrono::seconds kUpdatePeriod{60};
// A check less than this many whole seconds after the previous one is skipped.
inline constexpr std::int64_t kUpdateCheckSpacingSeconds = 6 * 60 * 60;

// "<api base>/api/v1/agent/updates/<target>/<arch>/<running version>" for this build.
std::string update_address(std::string_view api_base);

class UpdateTask {
 public:
  explicit UpdateTask(UpdaterSettings settings = {}) : settings_(std::move(settings)) {}

  // One pass: check when due, install when possible. Time comes from the engine's host.
  void pass(Engine& engine);

 private:
  struct Held {
    FoundUpdate update;
    std::shared_ptr<Updater> updater;  // the one that found it, for its address and settings
  };

  UpdaterSettings settings_;
  std::optional<std::int64_t> last_check_;  // Unix seconds
  std::optional<Held> held_;
};

// Runs the update task on `tasks` until they stop: a pass now, then after each 60-second wait
// or wake-up. `settings.restart` is how the new version gets started.
void start_update_task(const std::shared_ptr<Engine>& engine, BackgroundTasks& tasks, UpdaterSettings settings = {});

}  // namespace vantore
