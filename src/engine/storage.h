#pragma once
// Applies the storage guard's verdict to the engine's storage block.

namespace vantore {

class Engine;
struct EngineState;

// Runs one storage-guard check (under the state lock) and stores what it found.
void run_storage_guard(Engine& engine, EngineState& state);

}  // namespace vantore
