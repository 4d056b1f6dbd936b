#include "engine/notes.h"

#include "apps/text_limits.h"
#include "engine/engine.h"
#include "support/log.h"
#include "support/uuid.h"

namespace vantore {

namespace {

// A save of an existing note replaces its text and queues it again as a new revision.
constexpr const char* kUpsertNote =
    "INSERT INTO local_notes (note_id, employee_id, organization_id, project_id, task_id, started_at, ended_at, body, "
    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9) ON CONFLICT(note_id) DO UPDATE SET "
    "project_id = excluded.project_id, task_id = excluded.task_id, started_at = excluded.started_at, ended_at = "
    "excluded.ended_at, body = excluded.body, updated_at = excluded.updated_at, revision = local_notes.revision + 1, "
    "synced = 0, failed = 0, sync_attempts = 0, next_attempt_at = 0";
// A note that already ends at that time is left alone.
constexpr const char* kMoveNoteEnd =
    "UPDATE local_notes SET ended_at = MAX(started_at, ?2), revision = revision + 1, synced = 0, failed = 0, "
    "sync_attempts = 0, next_attempt_at = 0, updated_at = ?3 WHERE note_id = ?1 AND ended_at <> MAX(started_at, ?2)";

const CommandError kNoteNeedsTimer{"NOT_TRACKING", "Start the timer to add a note to this session.", std::nullopt};

}  // namespace

std::string trim_note_text(const std::string& text, std::size_t max_chars) {
  return cut_chars(trim_text(text), max_chars);
}

Result<nlohmann::ordered_json> set_note(Engine& engine, const std::string& body) {
  const std::string text = trim_note_text(body);
  auto held = engine.lock_state();
  EngineState& state = engine.state(held);
  if (!state.session) return std::unexpected(kSignInFirst);
  if (!state.segment) return std::unexpected(kNoteNeedsTimer);
  Segment& segment = *state.segment;
  if (text.empty()) {
    segment.note.reset();
    return engine.snapshot_locked(held);
  }

  const std::string note_id = segment.note ? segment.note->note_id : new_uuid_v4();
  const std::int64_t now = engine.now_seconds();
  const AuthUser& user = state.session->user;
  const db::SqlValue task = segment.task_id ? db::SqlValue(*segment.task_id) : db::SqlValue(nullptr);
  auto written = engine.queue().with_connection([&](db::Connection& db) {
    return db.execute(kUpsertNote, {note_id, user.id, user.organization_id, segment.project_id, task,
                                    segment.session_started_at * 1000, now * 1000, text, now});
  });
  if (!written) return std::unexpected(db::to_command_error(written.error()));
  segment.note = RunningNote{note_id, text};
  engine.request_upload();
  return engine.snapshot_locked(held);
}

void close_note(Engine& engine, const std::optional<RunningNote>& note, std::int64_t end) {
  if (!note) return;
  const std::int64_t now = engine.now_seconds();
  auto moved = engine.queue().with_connection([&](db::Connection& db) {
    return db.execute(kMoveNoteEnd, {note->note_id, end * 1000, now});
  });
  if (!moved) log::get(log::kEngine).warn("could not update the note: {}", moved.error().message);
}

}  // namespace vantore
