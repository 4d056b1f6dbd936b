#pragma once
// The EngineSnapshot: the JSON object the page renders, built from the state of one instant.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "activity/activity_monitor.h"
#include "engine/engine_state.h"

namespace vantore {

struct SnapshotInputs {
  std::int64_t now = 0;  // wall clock, Unix seconds
  const ActivityMonitor* monitor = nullptr;
  std::optional<bool> autostart;
};

// A value of the snapshot, or null when there is none.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Every key in its fixed order, nulls where a group is empty; reads no database.
nlohmann::ordered_json build_snapshot(const EngineState& state, const SnapshotInputs& inputs);

}  // namespace vantore
