#pragma once
// What happens when a segment (or a note) cannot be uploaded: the failure's text, its class,
// the back-off before the next attempt, giving up, and the employee's resolution of given-up
// segments.

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/api_error.h"
#include "db/local_queue.h"
#include "support/command_error.h"

namespace vantore {
class Engine;
}

namespace vantore::sync {

inline constexpr std::int64_t kBaseDelaySeconds = 30;
inline constexpr std::int64_t kMaxDelaySeconds = 3'600;
inline constexpr std::int64_t kSuspendedDelaySeconds = 21'600;  // 6 hours

enum class FailureClass { Retry, Suspended, Permanent };

// The local queue failed during an upload (a bookkeeping write such as marking an image
// uploaded, or a read of the segment's rows). `text` is the database's own.
struct QueueFailure {
  std::string text;
};
inline QueueFailure local_failure(const db::DbError& error) { return QueueFailure{error.message}; }
// How the upload of one segment (or note) can fail: the server or the transport, or the queue.
using UploadFailure = std::variant<api::ApiError, QueueFailure>;
// "LOCAL_DB_ERROR: <text>", as the sync state and the segment's last error show it.
std::string queue_failure_text(const QueueFailure& failure);

// A refusal that the server did not write (a proxy's or load balancer's error page in front of
// it, or an empty body) says nothing about the segment: it is handled as the transport
// failing, with the network back-off, and never as the server refusing the data. Other
// failures come back unchanged.
api::ApiError as_transport_failure(api::ApiError error);

// "network: …", "session expired", "<status>: <code> — <message>", "unexpected response: …".
std::string failure_text(const api::ApiError& error);

// The class of a failure other than Offline and Unauthorized (those two stop the pass).
FailureClass classify(const api::ApiError& error);

// The wait after a failure, from the number of failures before it: 30 × 2^min(n, 7) seconds
// capped at one hour, or 6 hours for a suspended device.
std::int64_t backoff_delay(std::int64_t failures_before, bool suspended);

// Records a failed attempt of a segment: one more attempt, the text, the next attempt time.
// A row that is gone is left alone; a failing write is answered so the pass can stop.
db::DbResult<void> schedule_retry(db::LocalQueue& queue, const std::string& interval_id, const std::string& text,
                                  bool suspended, std::int64_t now_seconds);
// Gives a segment up with `message`; it waits for the employee's resolution.
db::DbResult<void> give_up(db::LocalQueue& queue, const std::string& interval_id, const std::string& message,
                           std::int64_t now_seconds);

// Command `resolve_failed`: queues the employee's given-up segments again (`retry`) or
// discards them with their screenshots, sites and files. Returns the snapshot.
Result<nlohmann::ordered_json> resolve_failed(Engine& engine, bool retry);

}  // namespace vantore::sync
