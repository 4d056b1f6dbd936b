#pragma once
// The once-a-second pass of the engine: slot roll-over, suspend and clock-change detection,
// periodic saves and maintenance, and the tick event with the whole snapshot for whoever
// watches it.

#include <chrono>
#include <stop_token>

namespace vantore {

class Engine;

inline constexpr std::chrono::milliseconds kTickPeriod{1000};

// Runs once before the first pass: fills the cached counts.
void tick_loop_start(Engine& engine);
// One pass of the tick loop; tests and the headless driver call it directly.
void tick_once(Engine& engine);
// The loop of the tick thread: the start, then one pass a second on a fixed grid until stopped.
void run_tick_loop(Engine& engine, std::stop_token stop);

}  // namespace vantore
