#include "engine/site_access.h"

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "support/log.h"

namespace vantore {

namespace {

constexpr std::string_view kSwitchedOnInfo =
    "Vantore turned on your desktop's accessibility interface, through which it reads the address of the browser "
    "in front. It turns it off again when the timer stops.";
constexpr std::string_view kNotWrittenDown =
    "Websites cannot be recorded: Vantore could not note in its local queue that it turns on the desktop's "
    "accessibility interface, so it leaves it off. Only sites named in window titles are recorded.";

std::string stored_text(const std::optional<bool>& stored) {
  return nlohmann::json{{"stored", stored ? nlohmann::json(*stored) : nlohmann::json(nullptr)}}.dump();
}

// The switch as it was before, from the row; nothing when the row cannot be read.
std::optional<AccessibilitySwitch> switch_before(const std::string& row) {
  const auto parsed = nlohmann::json::parse(row, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("stored")) return std::nullopt;
  const auto& stored = parsed["stored"];
  AccessibilitySwitch before;
  if (stored.is_boolean()) before.stored = stored.get<bool>();
  else if (!stored.is_null()) return std::nullopt;
  return before;
}

bool records_sites(const EngineState& state) {
  return state.segment && state.segment->policy.app_tracking == AppTracking::AppsAndSites;
}

// Puts the switch back as `before` had it and, when that is settled, forgets the row.
void restore(Engine& engine, const AccessibilitySwitch& before, std::string_view when) {
  auto& logger = log::get(log::kEngine);
  auto restored = engine.host().restore_accessibility(before);
  if (!restored) {
    // The row stays, so the next start tries again.
    logger.warn("the desktop's accessibility switch could not be turned off {}: {}", when, restored.error().message);
    return;
  }
  switch (*restored) {
    case AccessibilityRestore::TurnedOff:
      logger.info("turned the desktop's accessibility switch off again {}", when);
      break;
    case AccessibilityRestore::AlreadyOff:
      logger.info("the desktop's accessibility switch was turned off by someone else before {}", when);
      break;
    case AccessibilityRestore::KeptForScreenReader:
      logger.info("the desktop's accessibility switch stays on {}: a screen reader uses it", when);
      break;
  }
  log::warn_if_failed(log::kEngine, "forget that the accessibility switch was turned on",
                      engine.queue().kv_delete(kAccessibilitySwitchKey));
}

}  // namespace

void SiteAccess::repair(Engine& engine) {
  std::lock_guard lock(mutex_);
  auto row = engine.queue().kv_get(kAccessibilitySwitchKey);
  if (!row) {
    log::get(log::kEngine)
        .warn("cannot read whether an earlier run left the accessibility switch on: {}", row.error().message);
    return;
  }
  if (!*row) return;
  const auto before = switch_before(**row);
  if (!before) {
    log::get(log::kEngine).warn("unreadable row {} ignored: {}", kAccessibilitySwitchKey, **row);
    log::warn_if_failed(log::kEngine, "forget the unreadable row", engine.queue().kv_delete(kAccessibilitySwitchKey));
    return;
  }
  restore(engine, *before, "after the previous run ended without doing so");
}

SiteAccess::Pass SiteAccess::keep(Engine& engine) {
  std::lock_guard lock(mutex_);
  Pass pass;
  {
    auto held = engine.lock_state();
    pass.wanted = records_sites(engine.state(held));
  }
  if (!pass.wanted) {
    if (tried_) turn_off_locked(engine);
    return pass;
  }
  if (!tried_) {
    tried_ = true;
    error_.reset();
    auto& logger = log::get(log::kEngine);
    auto now = engine.host().read_accessibility_switch();
    if (!now) {
      error_ = now.error();
      logger.warn("sites cannot be recorded: {}", *error_);
    } else if (!now->enabled) {
      // Written down first: a crash right after the switch goes on still finds the row.
      if (auto noted = engine.queue().kv_set(kAccessibilitySwitchKey, stored_text(now->stored)); !noted) {
        error_ = std::string(kNotWrittenDown);
        logger.error("sites cannot be recorded: {}", noted.error().message);
      } else if (auto on = engine.host().turn_on_accessibility(); !on) {
        error_ = on.error().message;
        logger.warn("sites cannot be recorded: {}", on.error().message);
        log::warn_if_failed(log::kEngine, "forget the accessibility switch",
                            engine.queue().kv_delete(kAccessibilitySwitchKey));
      } else {
        held_ = *now;
        logger.info(
            "turned the desktop's accessibility switch on, so that browsers show their address bar while sites "
            "are recorded (stored setting before: {}); it goes off again when no segment records sites",
            now->stored ? (*now->stored ? "on" : "off") : "never set");
      }
    }
  }
  if (error_) {
    pass.status.available = false;
    pass.status.error = error_;
  } else if (held_) {
    pass.status.info = std::string(kSwitchedOnInfo);
  }
  return pass;
}

void SiteAccess::release(Engine& engine) {
  std::lock_guard lock(mutex_);
  turn_off_locked(engine);
}

void SiteAccess::turn_off_locked(Engine& engine) {
  tried_ = false;
  error_.reset();
  if (!held_) return;
  const AccessibilitySwitch before = *held_;
  held_.reset();
  restore(engine, before, "now that no segment records sites");
}

}  // namespace vantore
