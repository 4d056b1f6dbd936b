#pragma once
// Record of the note upload: `client.put_json<Json>("/notes/" + note_id, write_record(note))`.
// Any JSON answer (an empty body reads as null) is success; a 2xx body that is not JSON is
// BadResponse; 410 means the server no longer takes the note.

#include <optional>
#include <string>

#include "api/record.h"

namespace vantore::api {

inline constexpr const char* kNoteSource = "TRACKER";

struct NoteUpload {
  std::string started_at;  // RFC 3339 UTC, millisecond precision
  std::string ended_at;
  std::optional<std::string> project_id;  // written as null when absent
  std::optional<std::string> task_id;
  std::string body;
  std::string source = kNoteSource;
};

template <>
struct RecordFields<NoteUpload> {
  static constexpr std::string_view name = "NoteUpload";
  static constexpr auto fields = std::tuple{req("startedAt", &NoteUpload::started_at),
                                            req("endedAt", &NoteUpload::ended_at),
                                            opt("projectId", &NoteUpload::project_id),
                                            opt("taskId", &NoteUpload::task_id),
                                            req("body", &NoteUpload::body),
                                            req("source", &NoteUpload::source)};
};

}  // namespace vantore::api
