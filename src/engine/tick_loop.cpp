#include "engine/tick_loop.h"

#include "commands/events.h"
#include "engine/engine.h"

namespace vantore {

void tick_once(Engine& engine) {
  nlohmann::ordered_json snapshot;
  {
    auto held = engine.lock_state();
    auto& tick = engine.state(held).tick;
    ++tick.ticks;
    tick.previous_wall_ms = engine.now_ms();
    tick.previous_monotonic_ms = engine.monotonic_ms();
    snapshot = engine.snapshot_locked(held);
  }
  // The page replaces its whole state with every tick, tracking or not.
  engine.emit(events::kTick, snapshot);
}

}  // namespace vantore
