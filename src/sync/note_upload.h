#pragma once
// The note phase of an upload pass: due notes of the employee go to "/notes/{note_id}" with a
// PUT, so that a note saved again replaces the earlier text on the server.

#include <cstdint>
#include <expected>
#include <string>

#include "api/api_client.h"
#include "api/api_error.h"
#include "sync/retry_policy.h"

namespace vantore {
class Engine;
}

namespace vantore::sync {

// How many notes one pass sends at most.
inline constexpr std::int64_t kNotesPerPass = 25;

// Sends up to 25 due notes, oldest first. Success (and 410, the server no longer takes the
// note) marks the revision that was sent as uploaded; a later revision stays queued. Other
// failures back off, and a permanent refusal gives the note up; an answer the server did not
// write counts as the transport failing. Answers Offline, Unauthorized or a failing queue
// write when the pass must end; everything else is handled here.
std::expected<void, UploadFailure> upload_notes(Engine& engine, const api::ApiClient& client,
                                                const std::string& employee_id);

// Whether the employee has a note that a pass would send now (false when the queue cannot be read).
bool notes_due(Engine& engine, const std::string& employee_id);

}  // namespace vantore::sync
