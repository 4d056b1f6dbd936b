#include "engine/autostart.h"

#include "engine/engine.h"
#include "support/log.h"

namespace vantore {

Result<nlohmann::ordered_json> set_autostart(Engine& engine, bool enabled) {
  if (auto switched = engine.host().set_autostart(enabled); !switched)
    return std::unexpected(CommandError{"AUTOSTART_FAILED", switched.error().message, std::nullopt});
  log::warn_if_failed(log::kEngine, "remember the start-at-sign-in choice",
                      engine.queue().kv_set(kAutostartInitialisedKey, "1"));
  return engine.snapshot();
}

void enable_autostart_once(Engine& engine) {
  auto initialised = engine.queue().kv_get(kAutostartInitialisedKey);
  if (initialised && *initialised) return;
  if (auto enabled = engine.host().set_autostart(true); !enabled)
    log::get(log::kShell).warn("could not enable start at sign-in: {}", enabled.error().message);
  else log::get(log::kShell).info("start at sign-in enabled");
  log::warn_if_failed(log::kEngine, "remember the start-at-sign-in choice",
                      engine.queue().kv_set(kAutostartInitialisedKey, "1"));
}

}  // namespace vantore
