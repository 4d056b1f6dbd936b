#include "engine/storage.h"

#include "db/storage_guard.h"
#include "engine/engine.h"

namespace vantore {

void run_storage_guard(Engine& engine, EngineState& state) {
  StorageState& storage = state.storage;
  const bool was_queue_full = storage.reason == db::to_string(db::StoragePause::QueueFull);
  const auto check =
      db::check_storage(engine.queue(), engine.host().free_disk_space(engine.data_dir()), was_queue_full);
  storage.queued_bytes = check.queued_bytes;
  storage.capturing_paused = check.pause != db::StoragePause::None;
  if (storage.capturing_paused) {
    // Over the texts already held: while paused, the check repeats without allocating.
    storage.reason = db::to_string(check.pause);
    if (!storage.message) storage.message.emplace();
    db::write_storage_message(check, *storage.message);
  } else {
    storage.reason.reset();
    storage.message.reset();
  }
}

}  // namespace vantore
