#pragma once
// The once-a-second pass of the engine: bookkeeping of the tick and the tick event.

#include <chrono>

namespace vantore {

class Engine;

inline constexpr std::chrono::milliseconds kTickPeriod{1000};

// One pass of the tick loop; tests and the headless driver call it directly.
void tick_once(Engine& engine);

}  // namespace vantore
