#include "db/network_backoff.h"

namespace vantore::db {

namespace {

// The pattern is kNetworkFailurePrefix without its space.
constexpr const char* kResetNetworkBackoff =
    "UPDATE local_intervals SET next_attempt_at = 0 WHERE synced = 0 AND sync_attempts > 0 AND last_error LIKE "
    "'network:%'";

}  // namespace

DbResult<void> reset_network_backoff(LocalQueue& queue) {
  auto reset = queue.with_connection([](Connection& db) { return db.execute(kResetNetworkBackoff); });
  if (!reset) return std::unexpected(reset.error());
  return {};
}

}  // namespace vantore::db
