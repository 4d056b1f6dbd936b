#pragma once
// The queue counts and the last upload failure of one employee, as the window's sync block
// shows them. The counts are kept per employee by the queue's own triggers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/local_queue.h"

namespace vantore::db {

struct QueueCounts {
  std::int64_t queued_intervals = 0;
  std::int64_t queued_screenshots = 0;
  std::int64_t held_intervals = 0;
  std::int64_t failing_intervals = 0;
  std::int64_t failed_intervals = 0;
};

struct QueueFigures {
  QueueCounts counts;
  std::optional<std::string> last_failure;
};

// A failing read of the counts is an error (the caller keeps the figures it showed); a failing
// read of the last failure only leaves it absent, and is logged.
DbResult<QueueFigures> read_queue_figures(LocalQueue& queue, const std::string& employee_id);
// The same on a connection whose lock the caller holds, beside other statements.
DbResult<QueueFigures> read_queue_figures(Connection& db, const std::string& employee_id);
// The same into figures kept by the caller, reusing their storage: `counts` is left as it was
// when the read fails.
DbResult<void> read_queue_figures(Connection& db, std::string_view employee_id, QueueCounts& counts,
                                  std::optional<std::string>& last_failure);

}  // namespace vantore::db
