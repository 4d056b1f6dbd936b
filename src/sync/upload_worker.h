#pragma once
// The upload worker: recorded segments go from the local queue to the server, each with its
// screenshots first, then the notes. One run makes passes of at most 25 segments until a
// short pass; failures of single segments are recorded and never block the rest.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/api_client.h"
#include "support/command_error.h"
#include "support/notify.h"

namespace vantore {
class Engine;
struct ApiLease;
}  // namespace vantore

namespace vantore::sync {

inline constexpr std::int64_t kSegmentsPerPass = 25;
// A segment is ready this long after its end (seconds), so a burst of closes goes together.
inline constexpr std::int64_t kReadyAfterSeconds = 5;
// The server no longer takes segments older than this.
inline constexpr std::int64_t kUploadWindowDays = 45;
inline constexpr std::int64_t kUploadWindowMs = kUploadWindowDays * 86'400'000;

// Request limits of the upload's conversations. Production uses the defaults; tests shorten
// them to script answers that come too late.
struct UploadLimits {
  api::HttpTimeouts api{};
  api::HttpTimeouts storage{api::kConnectTimeout, api::kStorageUploadTimeout};
};

// How one pass ended: the number of segments uploaded, or the failure that stopped it.
struct PassOffline {
  std::string text;  // the transport's text
};
struct PassUnauthorized {};
// The local queue refused a step (a full disk, say); `text` is the database's.
struct PassQueueFailure {
  std::string text;
};
using PassOutcome = std::variant<std::int64_t, PassOffline, PassUnauthorized, PassQueueFailure>;

// One pass for the employee of `lease`: up to 25 ready segments (closed, not uploaded, not
// given up, not held, past their back-off, ended at least 5 seconds ago), oldest first, then
// the due notes.
PassOutcome upload_pass(Engine& engine, const ApiLease& lease, const UploadLimits& limits = {});

// One run: nothing without a usable session, or while the back-off after a failing queue
// lasts; otherwise passes until a short one, with the sync state (`syncing`, `online`,
// `lastSyncAt`, `lastError`, `authExpired`, the counts) kept up to date. A pass stopped by the
// queue shows as `lastError` "LOCAL_DB_ERROR: …" and starts that back-off, kept in memory
// because the queue may be unable to hold it. "Unauthorized" marks the session expired only
// while the session that the run began with is still the current one. Answers the number of
// segments uploaded.
std::int64_t run_upload(Engine& engine, const UploadLimits& limits = {});

// Command `sync_now`: clears network back-offs, wakes the heartbeat and the worker, runs one
// run in the caller's task and returns the snapshot whatever its outcome.
Result<nlohmann::ordered_json> sync_now(Engine& engine);

// The worker loop: waits 30 seconds or for `request_upload`, then (after a wake-up) a further
// 6 seconds so a burst of changes goes together, then runs. Ends when `stop` is requested.
struct WorkerTiming {
  std::chrono::milliseconds period{30'000};
  std::chrono::milliseconds settle{6'000};
};

// The loop's two kinds of wait. The worker waits on the engine's upload wake-up and the
// clock; tests put their own in to see which waits the loop asks for without the time passing.
class WorkerWaits {
 public:
  virtual ~WorkerWaits() = default;
  // Waits up to `timeout` for a `request_upload` permit (and takes it).
  virtual Notify::Wake for_wakeup(std::chrono::milliseconds timeout, std::stop_token stop) = 0;
  // Lets `delay` pass; false when a stop came first.
  virtual bool settle(std::chrono::milliseconds delay, std::stop_token stop) = 0;
};

void upload_worker_loop(Engine& engine, std::stop_token stop, WorkerTiming timing = {}, UploadLimits limits = {});
void upload_worker_loop(Engine& engine, std::stop_token stop, WorkerWaits& waits, WorkerTiming timing = {},
                        UploadLimits limits = {});

}  // namespace vantore::sync
