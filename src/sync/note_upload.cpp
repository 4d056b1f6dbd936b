#include "sync/note_upload.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "api/notes.h"
#include "api/record.h"
#include "db/network_backoff.h"
#include "engine/engine.h"
#include "support/log.h"
#include "support/rfc3339.h"
#include "sync/retry_policy.h"

namespace vantore::sync {

namespace {

constexpr const char* kDueNotes =
    "SELECT note_id, employee_id, organization_id, project_id, task_id, started_at, ended_at, body, revision FROM "
    "local_notes WHERE employee_id = ?1 AND synced = 0 AND failed = 0 AND next_attempt_at <= ?2 ORDER BY started_at "
    "LIMIT ?3";
// Names the revision that was sent: a save that landed meanwhile stays queued.
constexpr const char* kMarkNoteSynced =
    "UPDATE local_notes SET synced = 1, last_error = NULL WHERE note_id = ?1 AND revision = ?2";
constexpr const char* kNoteAttempts = "SELECT sync_attempts FROM local_notes WHERE note_id = ?1";
constexpr const char* kNoteBackoff =
    "UPDATE local_notes SET sync_attempts = sync_attempts + 1, last_error = ?2, next_attempt_at = ?3, failed = ?4 "
    "WHERE note_id = ?1";
constexpr std::uint16_t kGone = 410;

struct NoteRow {
  std::string note_id;
  std::optional<std::string> project_id;
  std::optional<std::string> task_id;
  std::int64_t started_at = 0;
  std::int64_t ended_at = 0;
  std::string body;
  std::int64_t revision = 0;
};

db::DbResult<std::int64_t> mark_synced(Engine& engine, const NoteRow& note) {
  return engine.queue().with_connection([&](db::Connection& db) {
    return db.execute(kMarkNoteSynced, {note.note_id, note.revision});
  });
}

// Notes back off like segments, but a suspended device gets the ordinary delay.
db::DbResult<void> back_off(Engine& engine, const NoteRow& note, const std::string& text, bool give_up) {
  const std::int64_t now = engine.now_seconds();
  return engine.queue().with_connection([&](db::Connection& db) -> db::DbResult<void> {
    auto attempts = db.query_int64(kNoteAttempts, {note.note_id});
    if (!attempts) return std::unexpected(attempts.error());
    const std::int64_t next = now + backoff_delay(attempts->value_or(0), false);
    auto r = db.execute(kNoteBackoff, {note.note_id, text, next, std::int64_t{give_up ? 1 : 0}});
    if (!r) return std::unexpected(r.error());
    return {};
  });
}

}  // namespace

std::expected<void, UploadFailure> upload_notes(Engine& engine, const api::ApiClient& client,
                                                const std::string& employee_id) {
  auto& log = log::get(log::kSync);
  std::vector<NoteRow> notes;
  const std::int64_t now = engine.now_seconds();
  auto read = engine.queue().with_connection([&](db::Connection& db) {
    return db.query(kDueNotes, {employee_id, now, kNotesPerPass}, [&](const db::Row& r) {
      notes.push_back({r.text("note_id"), r.optional_text("project_id"), r.optional_text("task_id"),
                       r.int64("started_at"), r.int64("ended_at"), r.text("body"), r.int64("revision")});
    });
  });
  if (!read) {
    log.error("note queue read failed: {}", read.error().message);
    return {};
  }

  for (const NoteRow& note : notes) {
    api::NoteUpload body;
    body.started_at = format_rfc3339_ms(note.started_at);
    body.ended_at = format_rfc3339_ms(std::max(note.started_at, note.ended_at));
    body.project_id = note.project_id;
    body.task_id = note.task_id;
    body.body = note.body;
    // A failing bookkeeping write ends the pass, as it does for segments.
    auto queue_failed = [&](const db::DbError& error) {
      log.error("note {} not uploaded: {}", note.note_id, queue_failure_text(QueueFailure{error.message}));
      return std::unexpected(UploadFailure{QueueFailure{error.message}});
    };
    auto sent = client.put_json<api::Json>("/notes/" + note.note_id, api::write_record(body));
    if (sent) {
      if (auto marked = mark_synced(engine, note); !marked) return queue_failed(marked.error());
      continue;
    }
    const api::ApiError failure = as_transport_failure(sent.error());
    if (const std::string* offline = failure.offline_text()) {
      log::warn_if_failed(log::kSync, "schedule the note's retry",
                          back_off(engine, note, std::string(db::kNetworkFailurePrefix) + *offline, false));
      return std::unexpected(UploadFailure{failure});
    }
    if (failure.is_unauthorized()) return std::unexpected(UploadFailure{failure});
    if (const auto* refused = failure.api(); refused && refused->status == kGone) {
      if (auto marked = mark_synced(engine, note); !marked) return queue_failed(marked.error());
      continue;
    }
    const std::string text = failure_text(failure);
    log.warn("note {} not uploaded: {}", note.note_id, text);
    if (auto recorded = back_off(engine, note, text, classify(failure) == FailureClass::Permanent); !recorded)
      return queue_failed(recorded.error());
  }
  return {};
}

bool notes_due(Engine& engine, const std::string& employee_id) {
  bool due = false;
  auto read = engine.queue().with_connection([&](db::Connection& db) {
    return db.query(kDueNotes, {employee_id, engine.now_seconds(), std::int64_t{1}},
                    [&](const db::Row&) { due = true; });
  });
  return read && due;
}

}  // namespace vantore::sync
